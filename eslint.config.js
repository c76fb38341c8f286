// Lint for the web document (TypeScript + React) and the Node-side scripts.
import js from "@eslint/js";
import reactHooks from "eslint-plugin-react-hooks";
import globals from "globals";
import tseslint from "typescript-eslint";

// One override per folder of web/ that forbids importing the folders it must not
// reach (a sibling folder is always reached as "../<folder>/...").
function layerRules(forbidden) {
  return Object.entries(forbidden).map(([folder, below]) => ({
    files: [`web/${folder}/**/*.{ts,tsx}`],
    rules: {
      "no-restricted-imports": [
        "error",
        {
          patterns: [
            {
              regex: `^\\.\\./(${below.join("|")})(/|$)`,
              message: `web/${folder} imports none of ${below.map((name) => `web/${name}`).join(", ")}: the frame imports the pages, the pages import session, ui and service, never the other way.`,
            },
          ],
        },
      ],
    },
  }));
}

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
  // Layers of the web document point one way: the frame (routes, layout, sidebar)
  // puts the pages together; the pages (floor, machine, commits) each stand alone on
  // the signed-in session, the shared UI pieces and the service; session on ui and
  // service; ui and service on nothing of the document.
  ...layerRules({
    service: ["ui", "session", "floor", "machine", "commits", "frame"],
    ui: ["service", "session", "floor", "machine", "commits", "frame"],
    session: ["floor", "machine", "commits", "frame"],
    floor: ["machine", "commits", "frame"],
    machine: ["floor", "commits", "frame"],
    commits: ["floor", "machine", "frame"],
  }),
  {
    // A timer started by a component or hook must end with it: a bare one fires after
    // the component is gone (and after a test's document is torn down).
    files: ["web/**/*.tsx", "web/**/use*.ts"],
    ignores: ["web/**/*.test.{ts,tsx}", "web/testing/**", "web/ui/useLater.ts"],
    rules: {
      "no-restricted-globals": [
        "error",
        ...["setTimeout", "setInterval"].map((name) => ({
          name,
          message: "Use useLater (web/ui/useLater) or clear the timer in an effect's cleanup, then say so beside an eslint-disable.",
        })),
      ],
      "no-restricted-properties": [
        "error",
        ...["setTimeout", "setInterval"].map((property) => ({
          object: "window",
          property,
          message: "Use useLater (web/ui/useLater) or clear the timer in an effect's cleanup.",
        })),
      ],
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
