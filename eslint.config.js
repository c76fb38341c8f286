// Lint for the web document (TypeScript + React) and the Node-side scripts.
import js from "@eslint/js";
import reactHooks from "eslint-plugin-react-hooks";
import globals from "globals";
import tseslint from "typescript-eslint";

export default tseslint.config(
  { ignores: ["dist/", "build/", "node_modules/"] },
  {
    files: ["web/**/*.{ts,tsx}"],
    extends: [js.configs.recommended, ...tseslint.configs.recommended, reactHooks.configs.flat.recommended],
    languageOptions: { globals: globals.browser },
    rules: {
      // A leading underscore marks a parameter kept for the caller's signature.
      "@typescript-eslint/no-unused-vars": ["error", { argsIgnorePattern: "^_", varsIgnorePattern: "^_" }],
    },
  },
  {
    // Test probes hand a hook's value to the test through an outer variable.
    files: ["web/**/*.test.{ts,tsx}", "web/testing/**"],
    rules: { "react-hooks/globals": "off" },
  },
  {
    // Node scripts; the functions they send into the window run in the page.
    files: ["vite.config.ts", "eslint.config.js", "e2e/**/*.mjs", "bench/**/*.mjs", "host/tests/*.mjs", "tools/**/*.mjs"],
    extends: [js.configs.recommended],
    languageOptions: { globals: { ...globals.node, ...globals.browser } },
  },
  {
    files: ["vite.config.ts"],
    extends: [...tseslint.configs.recommended],
  },
);
