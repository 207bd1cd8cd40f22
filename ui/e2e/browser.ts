import { chromium, type Browser, type BrowserContext, type Page } from "playwright-core";
import { chromiumLaunchOptions } from "./chromium.mjs";
import type { VelmoraHarness } from "./harness/harness";

// Debian's Chromium, launched as every browser test launches it.
export function launchBrowser(): Promise<Browser> {
  return chromium.launch(chromiumLaunchOptions());
}

/** Opens the harness page and waits until its backend functions are there. */
export async function openHarness(context: BrowserContext, siteUrl: string): Promise<Page> {
  const page = await context.newPage();
  await page.goto(`${siteUrl}/e2e/harness/index.html`);
  await page.waitForFunction(() => window.velmoraHarness !== undefined);
  return page;
}

export type { VelmoraHarness };
