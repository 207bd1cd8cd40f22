// How every browser test launches Debian's Chromium: headless, with nothing
// that reaches the network on its own. Plain JavaScript so that both the
// page's browser tests (browser.ts) and the app's end-to-end suites
// (test/e2e, run by node) use this one list.

/** The launch options for playwright-core's `chromium.launch`. */
export function chromiumLaunchOptions() {
  return {
    executablePath: "/usr/bin/chromium",
    headless: true,
    args: [
      "--no-sandbox",
      "--disable-gpu",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
      "--no-first-run",
    ],
  };
}
