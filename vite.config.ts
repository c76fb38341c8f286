/// <reference types="vitest/config" />
import { defineConfig } from "vite";
import react from "@vitejs/plugin-react";
import tailwindcss from "@tailwindcss/vite";
import { fileURLToPath } from "node:url";
import { readFileSync } from "node:fs";
import { elementOnlyUniversalRulesPlugin } from "./web/universalRules";

const webRoot = fileURLToPath(new URL("./web", import.meta.url));
// One place for the settings that the host, the grants, the policy and the
// web document must agree on.
const settings = JSON.parse(readFileSync(new URL("./host/settings.json", import.meta.url), "utf8"));
const distDir = fileURLToPath(new URL("./dist", import.meta.url));

export default defineConfig({
  root: webRoot,
  base: "/",
  plugins: [react(), tailwindcss(), elementOnlyUniversalRulesPlugin()],
  define: {
    __HF_SETTINGS__: JSON.stringify(settings),
  },
  // Module workers, loaded from the document's own origin.
  worker: {
    format: "es",
    rolldownOptions: { output: { entryFileNames: "assets/worker-[hash].js" } },
  },
  build: {
    outDir: distDir,
    emptyOutDir: true,
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
    cssCodeSplit: false,
    sourcemap: false,
    rollupOptions: {
      output: {
        entryFileNames: "assets/index-[hash].js",
        chunkFileNames: "assets/index-[hash].js",
        assetFileNames: "assets/index-[hash][extname]",
      },
    },
  },
  test: {
    root: webRoot,
    environment: "jsdom",
    include: ["**/*.test.ts", "**/*.test.tsx"],
    setupFiles: ["./test-setup.ts"],
    restoreMocks: true,
    globals: true,
    // A case waits on rendering and fake time only, never on a real clock: the limit is
    // there to end a hung case, and a loaded machine must not fail one that runs slowly.
    testTimeout: 30_000,
  },
});
