import { invokeCore } from "../../bridge/desktop";
import { readStorage, writeStorage } from "../../storage";
import { STORAGE_KEYS } from "../../storageKeys";

// The voice shortcut choices of the settings panel.

export const VOICE_SHORTCUTS = [
  { id: "control-space", label: "Control + Space" },
  { id: "option-space", label: "Option + Space" },
  { id: "command-space", label: "Command + Space" },
  { id: "command-shift-space", label: "Command + Shift + Space" },
] as const;

export const DEFAULT_VOICE_SHORTCUT_ID = "control-space";

/** The stored shortcut as stored (even one not offered), else "control-space". */
export function storedVoiceShortcutId(): string {
  return readStorage(STORAGE_KEYS.voiceShortcut) || DEFAULT_VOICE_SHORTCUT_ID;
}

/** Stores the shortcut and registers it with the core; a failure to register is ignored. */
export async function chooseVoiceShortcut(id: string): Promise<void> {
  writeStorage(STORAGE_KEYS.voiceShortcut, id);
  try {
    await invokeCore("set_voice_shortcut", { shortcut: id }, "音声認識ショートカット");
  } catch {
    // Outside the app, or the core refused it: the stored choice stays and is
    // registered at the next start.
  }
}
