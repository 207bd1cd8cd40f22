import { dispatchPageEvent, PAGE_EVENTS } from "../events";
import { readStorage, writeStorage } from "../storage";
import { STORAGE_KEYS } from "../storageKeys";

/** Which Enter press sends a text input: plain Enter, or Shift + Enter. */
export type SubmitKeymap = "enter-submit" | "shift-enter-submit";

export const DEFAULT_SUBMIT_KEYMAP: SubmitKeymap = "enter-submit";

/** Returns the stored setting; an absent or unknown value reads as "enter-submit". */
export function getInputSubmitKeymap(): SubmitKeymap {
  return readStorage(STORAGE_KEYS.inputSubmitKeymap) === "shift-enter-submit" ? "shift-enter-submit" : "enter-submit";
}

/** Stores the setting and tells every text input about it. */
export function setInputSubmitKeymap(value: SubmitKeymap): void {
  writeStorage(STORAGE_KEYS.inputSubmitKeymap, value);
  dispatchPageEvent(PAGE_EVENTS.inputSubmitKeymapChanged, { value });
}

/** The parts of a keyboard event the rule looks at. */
export interface SubmitKeyEvent {
  key: string;
  shiftKey: boolean;
  ctrlKey: boolean;
  metaKey: boolean;
  altKey: boolean;
  isComposing?: boolean;
  keyCode?: number;
}

// Browsers report key code 229 for keys that an input method is still handling.
const IME_PROCESSING_KEY_CODE = 229;

/**
 * True when the key event should submit the input: Enter outside an input-method
 * composition, without Ctrl, Meta or Alt, and with Shift exactly as the setting
 * asks. `composing` is the input's own composition flag, for embedders whose key
 * events do not say it.
 */
export function isSubmitKeyEvent(event: SubmitKeyEvent, keymap: SubmitKeymap, composing = false): boolean {
  if (event.key !== "Enter") return false;
  if (composing || event.isComposing === true || event.keyCode === IME_PROCESSING_KEY_CODE) return false;
  if (event.ctrlKey || event.metaKey || event.altKey) return false;
  return keymap === "shift-enter-submit" ? event.shiftKey : !event.shiftKey;
}
