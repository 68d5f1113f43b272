import js from "@eslint/js";
import { defineConfig } from "eslint/config";
import importX, { createNodeResolver } from "eslint-plugin-import-x";
import reactHooks from "eslint-plugin-react-hooks";
import globals from "globals";
import tseslint from "typescript-eslint";

// The floors of the pages' code, lowest first: a folder of src/ uses only the floors below it. The
// shared kit; the preference stores; the services every screen uses (notifications, sounds, the
// service client, window requests); market data; trading (sessions, orders, risk, paper); the
// terminal's panels; the screens (lock, bots, settings window, account window); the dock; the
// shell; and the entry files at the root of src/, which may use every floor.
const FLOORS = [
  "shared",
  "prefs",
  "services",
  "market",
  "trading",
  "terminal",
  "auth",
  "bots",
  "settings",
  "account",
  "dock",
  "app",
];

const upwardZones = FLOORS.map((floor, i) => ({
  target: `./src/${floor}`,
  from: [...FLOORS.slice(i + 1).map((above) => `./src/${above}/**`), "./src/*.{ts,tsx}"],
  message: `src/${floor} may use only the floors below it (${FLOORS.slice(0, i).join(", ") || "none"}): move what both need down a floor.`,
}));

export default defineConfig(
  { ignores: ["dist/", "node_modules/"] },
  js.configs.recommended,
  tseslint.configs.recommended,
  {
    // The hooks rules run the React Compiler's analysis on every file they see, most of the lint's
    // time; only the pages' code holds components and hooks (the tests in e2e/ are Node scripts).
    files: ["src/**/*.{ts,tsx}", "packages/*/src/**/*.{ts,tsx}"],
    ...reactHooks.configs.flat.recommended,
  },
  {
    files: ["src/**/*.{ts,tsx}", "packages/*/src/**/*.{ts,tsx}"],
    languageOptions: { globals: globals.browser },
  },
  {
    // The layers hold for the product's code; a test may put pieces of several floors together.
    files: ["src/**/*.{ts,tsx}", "packages/*/src/**/*.{ts,tsx}"],
    ignores: ["**/*.test.{ts,tsx}", "**/*.bench.ts"],
    plugins: { "import-x": importX },
    settings: {
      // no-cycle follows an import only into files it can parse: the pages' TypeScript.
      "import-x/extensions": [".ts", ".tsx", ".js"],
      "import-x/parsers": { "@typescript-eslint/parser": [".ts", ".tsx"] },
      "import-x/resolver-next": [createNodeResolver({ extensions: [".ts", ".tsx", ".js"] })],
    },
    rules: {
      "import-x/no-restricted-paths": [
        "error",
        {
          basePath: import.meta.dirname,
          zones: [
            ...upwardZones,
            {
              target: "./packages",
              from: "./src/**",
              message: "The packages stand below the pages and never use src/.",
            },
          ],
        },
      ],
      "import-x/no-cycle": ["error", { ignoreExternal: true, includeTypes: true }],
    },
  },
  {
    files: ["*.{js,ts}"],
    languageOptions: { globals: globals.node },
  },
  {
    // Tests of the real window run in Node and hand functions to the page to evaluate there.
    files: ["e2e/**/*.{js,ts}"],
    languageOptions: { globals: { ...globals.node, ...globals.browser } },
  },
);
