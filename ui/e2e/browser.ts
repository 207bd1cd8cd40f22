import { chromium, type Browser, type BrowserContext, type Page } from "playwright-core";
import type { VelmoraHarness } from "./harness/harness";

// Debian's Chromium, headless, with nothing that reaches the network on its own.
export function launchBrowser(): Promise<Browser> {
  return chromium.launch({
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
  });
}

/** Opens the harness page and waits until its backend functions are there. */
export async function openHarness(context: BrowserContext, siteUrl: string): Promise<Page> {
  const page = await context.newPage();
  await page.goto(`${siteUrl}/e2e/harness/index.html`);
  await page.waitForFunction(() => window.velmoraHarness !== undefined);
  return page;
}

export type { VelmoraHarness };
