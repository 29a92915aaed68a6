// SPDX-License-Identifier: MIT
// Lint rules for the reader page, in the manner of foliate-js, whose code the
// page extends and patches: ES modules, no semicolons, four-space indents,
// single quotes. The formatting rules are ESLint's own (deprecated but kept
// until ESLint 11); eslint is pinned in package.json, so they stay.

import js from '@eslint/js'
import globals from 'globals'

export default [
    // dist/ is where `node build.mjs` writes by default.
    { ignores: ['node_modules/', 'patches/', 'dist/'] },
    js.configs.recommended,
    {
        languageOptions: {
            ecmaVersion: 'latest',
            sourceType: 'module',
            globals: globals.browser,
        },
        linterOptions: {
            reportUnusedDisableDirectives: 'error',
        },
        rules: {
            'no-unused-vars': ['error', {
                args: 'after-used',
                argsIgnorePattern: '^_',
                varsIgnorePattern: '^_',
                caughtErrors: 'all',
                caughtErrorsIgnorePattern: '^_',
            }],
            'no-undef': 'error',
            'prefer-const': ['error', { destructuring: 'all' }],
            'no-var': 'error',
            eqeqeq: ['error', 'smart'],
            'no-constant-condition': ['error', { checkLoops: false }],
            'no-empty': ['error', { allowEmptyCatch: true }],
            'no-console': ['error', { allow: ['debug', 'warn', 'error'] }],
            semi: ['error', 'never'],
            quotes: ['error', 'single', { avoidEscape: true }],
            'comma-dangle': ['error', 'always-multiline'],
            indent: ['error', 4, { flatTernaryExpressions: true, SwitchCase: 1 }],
            'no-trailing-spaces': 'error',
            'eol-last': 'error',
            // U+3000 IDEOGRAPHIC SPACE separates parts of Japanese labels.
            'no-irregular-whitespace': ['error', { skipTemplates: true }],
        },
    },
    {
        // The build script and the tests run in Node, not in the page.
        files: ['build.mjs', 'eslint.config.js', 'test/**'],
        languageOptions: { globals: globals.node },
        rules: { 'no-console': 'off' },
    },
]
