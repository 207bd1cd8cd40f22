// Opening and closing the settings panel over the workspace. The panel and the
// workspace find each other by element id.

const PANEL_ID = "settingsPanel";
const WORKSPACE_ID = "transcriptPanel";
const SETTINGS_BUTTON_ID = "settingsButton";
/** Marks the control inside the panel that takes the focus when it opens. */
export const SETTINGS_BACK_ATTRIBUTE = "data-settings-back";

/**
 * Focuses an element on the next frame, unless the user has put the focus
 * somewhere else meanwhile (closed the panel and clicked into the prompt, say):
 * a late frame must not pull the focus out from under their typing.
 */
function focusNextFrame(find: () => HTMLElement | null): void {
  const before = document.activeElement;
  requestAnimationFrame(() => {
    const now = document.activeElement;
    if (now !== null && now !== before && now !== document.body) return;
    find()?.focus();
  });
}

/** Shows the settings panel and focuses its back button on the next frame. */
export function openSettingsPanel(): void {
  const panel = document.getElementById(PANEL_ID);
  document.getElementById(WORKSPACE_ID)?.classList.add("settings-open");
  if (!panel) return;
  panel.classList.add("open");
  panel.setAttribute("aria-hidden", "false");
  focusNextFrame(() => panel.querySelector<HTMLElement>(`[${SETTINGS_BACK_ATTRIBUTE}]`));
}

/**
 * Hides the settings panel, drops a "settings=" query from the address without
 * reloading, and focuses the settings button on the next frame.
 */
export function closeSettingsPanel(): void {
  document.getElementById(WORKSPACE_ID)?.classList.remove("settings-open");
  const panel = document.getElementById(PANEL_ID);
  panel?.classList.remove("open");
  panel?.setAttribute("aria-hidden", "true");
  if (window.location.search.includes("settings=")) {
    window.history.replaceState(window.history.state, "", window.location.pathname + window.location.hash);
  }
  focusNextFrame(() => document.getElementById(SETTINGS_BUTTON_ID));
}

/** True while the settings panel is open. */
export function isSettingsPanelOpen(): boolean {
  return document.getElementById(PANEL_ID)?.classList.contains("open") ?? false;
}
