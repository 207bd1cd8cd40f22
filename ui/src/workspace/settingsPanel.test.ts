import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { closeSettingsPanel, isSettingsPanelOpen, openSettingsPanel } from "./settingsPanel";

// Frames run only when the test says so, as a busy page's frames come late.
let frames: FrameRequestCallback[] = [];
const runFrame = () => frames.splice(0).forEach((callback) => callback(0));

beforeEach(() => {
  frames = [];
  vi.stubGlobal("requestAnimationFrame", (callback: FrameRequestCallback) => frames.push(callback));
  document.body.innerHTML = `
    <main id="transcriptPanel">
      <button id="settingsButton">settings</button>
      <textarea id="todoInput"></textarea>
      <section id="settingsPanel" aria-hidden="true">
        <button id="settingsCloseButton" data-settings-back>back</button>
      </section>
    </main>`;
});

afterEach(() => {
  vi.unstubAllGlobals();
  document.body.innerHTML = "";
});

const byId = (id: string) => document.getElementById(id) as HTMLElement;

describe("the settings panel's focus", () => {
  const cases: {
    name: string;
    act: () => void;
    /** What the user does before the next frame, if anything. */
    meanwhile?: () => void;
    focused: string;
    open: boolean;
  }[] = [
    {
      name: "opening focuses the back button on the next frame",
      act: () => (byId("settingsButton").focus(), openSettingsPanel()),
      focused: "settingsCloseButton",
      open: true,
    },
    {
      name: "closing gives the focus back to the settings button",
      act: () => (openSettingsPanel(), runFrame(), closeSettingsPanel()),
      focused: "settingsButton",
      open: false,
    },
    {
      name: "closing leaves the focus where the user put it before the frame came",
      act: () => (openSettingsPanel(), runFrame(), closeSettingsPanel()),
      meanwhile: () => byId("todoInput").focus(),
      focused: "todoInput",
      open: false,
    },
    {
      name: "opening leaves the focus where the user put it before the frame came",
      act: () => (byId("settingsButton").focus(), openSettingsPanel()),
      meanwhile: () => byId("todoInput").focus(),
      focused: "todoInput",
      open: true,
    },
  ];
  for (const { name, act, meanwhile, focused, open } of cases) {
    it(name, () => {
      act();
      meanwhile?.();
      runFrame();
      expect(document.activeElement?.id).toBe(focused);
      expect(isSettingsPanelOpen()).toBe(open);
      expect(byId("transcriptPanel").classList.contains("settings-open")).toBe(open);
    });
  }
});
