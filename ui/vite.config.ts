/// <reference types="vitest/config" />
import { defineConfig, type Plugin } from "vite";
import vue from "@vitejs/plugin-vue";

// Paths that get their own copy of the page shell, so that a static server (or
// the desktop shell's file lookup) finds a real file for every route.
const pageShellCopies = [
  "200.html",
  "404.html",
  "auth/login/index.html",
  "oauth/consent/index.html",
  "oauth/bot-complete/index.html",
];

function copyPageShell(): Plugin {
  return {
    name: "velmora-copy-page-shell",
    apply: "build",
    enforce: "post",
    generateBundle: {
      // Runs after Vite has written the built index.html into the bundle.
      order: "post",
      handler(_options, bundle) {
        const shell = bundle["index.html"];
        if (!shell || shell.type !== "asset") {
          this.error("index.html is missing from the build output");
        }
        for (const fileName of pageShellCopies) {
          this.emitFile({ type: "asset", fileName, source: shell.source });
        }
      },
    },
  };
}

export default defineConfig({
  base: "/",
  // Build-time settings come from VITE_ variables in the environment or in a
  // ui/.env file: VITE_SUPABASE_URL and VITE_SUPABASE_PUBLISHABLE_KEY (the
  // hosted backend's project URL and publishable key; without them the pages
  // build and run with no backend client), and VITE_SIGN_IN_SITE_URL (the
  // http(s) site serving these pages that the desktop app opens in the system
  // browser to sign in; without it browser sign-in from the app is refused).
  envPrefix: "VITE_",
  plugins: [vue(), copyPageShell()],
  build: {
    outDir: "../dist",
    emptyOutDir: true,
    // The desktop shell serves these files under a strict content policy:
    // keep every script and stylesheet a separate file.
    assetsInlineLimit: 0,
    // The document view's chunk carries the Markdown editor with its code and
    // math editors (about 1.4 MB); it loads only when the document tab opens.
    chunkSizeWarningLimit: 1600,
    modulePreload: { polyfill: false },
  },
  test: {
    environment: "happy-dom",
    include: ["src/**/*.test.ts"],
    restoreMocks: true,
    unstubGlobals: true,
  },
});
