// Starts the voice module with the page in the desktop app, before the
// workspace has rendered: the voice shortcut answers as soon as possible, and
// the page's first calls to the core do not wait for the workspace's code (its
// views and the backend client). The module is small and part of the entry
// chunk, so starting it costs no extra fetch.

import { hasShellMetadata } from "../bridge/desktop";
import { initializeVelmora } from "./velmora";

/** The page the desktop window opens: the workspace. */
const WORKSPACE_PATH = "/";

/**
 * Starts the voice module when the page is the desktop window's workspace; in
 * a browser, or on the sign-in and consent pages, it does nothing. A failed
 * start is logged: the page stays usable without a voice.
 */
export function startVoiceModule(path: string = window.location.pathname): Promise<void> | null {
  if (path !== WORKSPACE_PATH || !hasShellMetadata()) return null;
  return initializeVelmora().catch((error: unknown) => console.error("Velmora initialization failed", error));
}
