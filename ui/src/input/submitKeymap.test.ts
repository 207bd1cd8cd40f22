import { afterEach, describe, expect, it } from "vitest";
import { PAGE_EVENTS } from "../events";
import { STORAGE_KEYS } from "../storageKeys";
import {
  getInputSubmitKeymap,
  isSubmitKeyEvent,
  setInputSubmitKeymap,
  type SubmitKeyEvent,
  type SubmitKeymap,
} from "./submitKeymap";

const key = (overrides: Partial<SubmitKeyEvent> = {}): SubmitKeyEvent => ({
  key: "Enter",
  shiftKey: false,
  ctrlKey: false,
  metaKey: false,
  altKey: false,
  isComposing: false,
  keyCode: 13,
  ...overrides,
});

describe("isSubmitKeyEvent", () => {
  const cases: { name: string; event: SubmitKeyEvent; keymap: SubmitKeymap; composing?: boolean; submits: boolean }[] =
    [
      { name: "Enter with enter-submit", event: key(), keymap: "enter-submit", submits: true },
      { name: "Shift+Enter with enter-submit", event: key({ shiftKey: true }), keymap: "enter-submit", submits: false },
      { name: "Enter with shift-enter-submit", event: key(), keymap: "shift-enter-submit", submits: false },
      {
        name: "Shift+Enter with shift-enter-submit",
        event: key({ shiftKey: true }),
        keymap: "shift-enter-submit",
        submits: true,
      },
      { name: "another key", event: key({ key: "a", keyCode: 65 }), keymap: "enter-submit", submits: false },
      {
        name: "Enter while the event says composing",
        event: key({ isComposing: true }),
        keymap: "enter-submit",
        submits: false,
      },
      { name: "Enter with key code 229", event: key({ keyCode: 229 }), keymap: "enter-submit", submits: false },
      {
        name: "Shift+Enter with key code 229",
        event: key({ shiftKey: true, keyCode: 229 }),
        keymap: "shift-enter-submit",
        submits: false,
      },
      {
        name: "Enter while the input tracks a composition",
        event: key(),
        keymap: "enter-submit",
        composing: true,
        submits: false,
      },
      { name: "Ctrl+Enter", event: key({ ctrlKey: true }), keymap: "enter-submit", submits: false },
      { name: "Meta+Enter", event: key({ metaKey: true }), keymap: "enter-submit", submits: false },
      { name: "Alt+Enter", event: key({ altKey: true }), keymap: "enter-submit", submits: false },
      {
        name: "Ctrl+Shift+Enter with shift-enter-submit",
        event: key({ ctrlKey: true, shiftKey: true }),
        keymap: "shift-enter-submit",
        submits: false,
      },
      {
        name: "Enter from an event without composition fields",
        event: { key: "Enter", shiftKey: false, ctrlKey: false, metaKey: false, altKey: false },
        keymap: "enter-submit",
        submits: true,
      },
    ];

  for (const { name, event, keymap, composing, submits } of cases) {
    it(`${name}: ${submits ? "submits" : "does not submit"}`, () => {
      expect(isSubmitKeyEvent(event, keymap, composing)).toBe(submits);
    });
  }

  it("reads a real KeyboardEvent", () => {
    expect(isSubmitKeyEvent(new KeyboardEvent("keydown", { key: "Enter" }), "enter-submit")).toBe(true);
    expect(isSubmitKeyEvent(new KeyboardEvent("keydown", { key: "Enter", isComposing: true }), "enter-submit")).toBe(
      false,
    );
  });
});

describe("stored submit keymap", () => {
  afterEach(() => localStorage.clear());

  const stored: { name: string; value: string | null; expected: SubmitKeymap }[] = [
    { name: "nothing stored", value: null, expected: "enter-submit" },
    { name: "enter-submit", value: "enter-submit", expected: "enter-submit" },
    { name: "shift-enter-submit", value: "shift-enter-submit", expected: "shift-enter-submit" },
    { name: "an unknown value", value: "ctrl-enter-submit", expected: "enter-submit" },
    { name: "a quoted value", value: '"shift-enter-submit"', expected: "enter-submit" },
  ];
  for (const { name, value, expected } of stored) {
    it(`reads ${name} as ${expected}`, () => {
      if (value !== null) localStorage.setItem(STORAGE_KEYS.inputSubmitKeymap, value);
      expect(getInputSubmitKeymap()).toBe(expected);
    });
  }

  it("stores a new value and announces it", () => {
    const seen: unknown[] = [];
    const listener = (event: Event) => seen.push((event as CustomEvent).detail);
    window.addEventListener(PAGE_EVENTS.inputSubmitKeymapChanged, listener);
    setInputSubmitKeymap("shift-enter-submit");
    window.removeEventListener(PAGE_EVENTS.inputSubmitKeymapChanged, listener);

    expect(localStorage.getItem(STORAGE_KEYS.inputSubmitKeymap)).toBe("shift-enter-submit");
    expect(seen).toEqual([{ value: "shift-enter-submit" }]);
  });
});
