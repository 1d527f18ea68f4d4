// Runs a list of checks written for Vitest inside a real page. The list's module imports only
// types, so stripping its types gives a script the page can run; the module under test is the
// application's own build entry, imported by URL so the page's origin and policy apply.
import { readFileSync } from 'node:fs';
import ts from 'typescript';

/** Function body (for an async evaluate) that installs the checks as window.__qvnChecks. */
export function installChecks(options: {
  checksFile: string;
  factory: string;
  moduleUrl: string;
  data: unknown;
}): string {
  const source = ts.transpileModule(readFileSync(options.checksFile, 'utf8'), {
    compilerOptions: { module: ts.ModuleKind.CommonJS, target: ts.ScriptTarget.ES2022 },
  }).outputText;
  return `
    const moduleUnderTest = await import(${JSON.stringify(options.moduleUrl)});
    const exports = {};
    (function (exports) { ${source} })(exports);
    window.__qvnChecks = exports[${JSON.stringify(options.factory)}](moduleUnderTest, ${JSON.stringify(options.data)});
    return window.__qvnChecks.map((check) => check.name);
  `;
}

/** Function body that runs check number `index`; a failure rejects with the check's text. */
export function runCheck(index: number): string {
  return `await window.__qvnChecks[${index}].run(); return true;`;
}

/** The same bodies for playwright, which evaluates expressions. */
export const asExpression = (body: string) => `(async () => { ${body} })()`;
