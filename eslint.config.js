// Bug patterns, not style (Prettier owns the layout): typescript-eslint's recommended rules with
// the type-aware ones that cost little, and Solid's rules for the web application's components.
import js from '@eslint/js';
import solid from 'eslint-plugin-solid/configs/typescript';
import globals from 'globals';
import tseslint from 'typescript-eslint';

export default tseslint.config(
  {
    ignores: [
      '**/node_modules/**',
      'build/**',
      'native/**',
      'web/dist/**',
      'web/public/**',
      'e2e/output/**',
      'local-service/.state/**',
    ],
  },
  js.configs.recommended,
  ...tseslint.configs.recommended,
  {
    files: ['**/*.{ts,tsx}'],
    languageOptions: {
      parserOptions: {
        // The four programs the tree type-checks; web's build scripts have their own tsconfig,
        // which the nearest-tsconfig lookup of the project service would not find.
        project: [
          'web/tsconfig.json',
          'web/tsconfig.node.json',
          'e2e/tsconfig.json',
          'local-service/tsconfig.json',
        ],
        tsconfigRootDir: import.meta.dirname,
      },
      globals: { ...globals.browser, ...globals.node },
    },
    rules: {
      '@typescript-eslint/no-floating-promises': 'error',
      '@typescript-eslint/no-misused-promises': 'error',
      '@typescript-eslint/await-thenable': 'error',
      '@typescript-eslint/no-unused-vars': [
        'error',
        { argsIgnorePattern: '^_', varsIgnorePattern: '^_' },
      ],
    },
  },
  // Node scripts and tool configurations outside the TypeScript programs.
  {
    files: ['**/*.mjs'],
    languageOptions: { globals: globals.node },
  },
  {
    files: ['**/*.cjs'],
    languageOptions: { sourceType: 'commonjs', globals: globals.node },
    // CommonJS has no import statement: require is how such a file loads a module.
    rules: { '@typescript-eslint/no-require-imports': 'off' },
  },
  { files: ['web/src/**/*.{ts,tsx}'], ...solid },
);
