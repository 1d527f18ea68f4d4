// The floors of the web application (see the design's architecture): a folder of web/src imports
// only from the floors below it, the subsystems of floor 4 never import each other, and no import
// closes a circle. Type-only imports count (tsPreCompilationDeps), since a circle of types ties
// the modules together just as much, and so do lazy imports (import()).
const SRC = '^web/src/';
const FLOORS = [
  ['platform', 'lang'],
  ['crypto', 'ui'],
  ['vault'],
  [
    'accounts',
    'transfers',
    'viewers',
    'sharing',
    'offline',
    'chat',
    'ai',
    'backup',
    'landing',
    'consent',
  ],
  ['files'],
  ['pages'],
  ['shell'],
];
const folders = (list) => `${SRC}(${list.join('|')})/`;
// main.tsx and the other modules at the top of web/src stand above every floor.
const ENTRY = `${SRC}[^/]+$`;

const floorRules = FLOORS.map((floor, index) => ({
  name: `floor-${index + 1}`,
  comment: `${floor.join(', ')} import only from the floors below them`,
  severity: 'error',
  from: { path: folders(floor) },
  to: {
    path: [folders(FLOORS.slice(index).flat()), ENTRY],
    // Inside its own folder a module imports freely.
    pathNot: `${SRC}$1/`,
  },
}));

const KNOWN = [folders([...FLOORS.flat(), 'assets']), ENTRY];

module.exports = {
  forbidden: [
    ...floorRules,
    {
      name: 'no-circular',
      comment: 'no chain of imports leads back to where it started',
      severity: 'error',
      from: { path: SRC },
      to: { circular: true },
    },
    {
      name: 'on-a-floor',
      comment: 'every folder of web/src stands on a floor: a new one is placed in this file first',
      severity: 'error',
      from: { path: SRC },
      to: { path: SRC, pathNot: KNOWN },
    },
    {
      name: 'from-a-floor',
      comment: 'every folder of web/src stands on a floor: a new one is placed in this file first',
      severity: 'error',
      from: { path: SRC, pathNot: KNOWN },
      to: {},
    },
  ],
  options: {
    doNotFollow: { path: 'node_modules' },
    tsPreCompilationDeps: true,
    tsConfig: { fileName: require('node:path').join(__dirname, 'web', 'tsconfig.json') },
    exclude: { path: ['node_modules', '^web/dist/'] },
  },
};
