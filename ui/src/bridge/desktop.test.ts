import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import {
  invokeCore,
  isDesktopRuntime,
  listenCore,
  openExternal,
  resetDesktopBridge,
  type ShellMetadata,
  type VelmoraShell,
} from "./desktop";

function fakeShell(overrides: { metadata?: ShellMetadata; invoke?: VelmoraShell["invoke"] } = {}) {
  return {
    metadata: "metadata" in overrides ? overrides.metadata : { currentWindow: { label: "transcript" } },
    invoke: vi.fn(overrides.invoke ?? (async () => "core result")),
    listen: vi.fn(async (_event: string, _handler: (payload: unknown) => void) => 7),
    unlisten: vi.fn(),
    openUrl: vi.fn(async (_url: string) => {}),
    startDragging: vi.fn(async () => {}),
  };
}

function clearBridge(): void {
  delete window.__VELMORA_DESKTOP__;
  delete window.__VELMORA_SHELL__;
  resetDesktopBridge();
}

beforeEach(clearBridge);
afterEach(clearBridge);

describe("isDesktopRuntime", () => {
  const cases: { name: string; flag?: unknown; shell?: unknown; expected: boolean }[] = [
    { name: "an ordinary browser", expected: false },
    { name: "the marker flag", flag: true, expected: true },
    { name: "a marker flag that is not exactly true", flag: "true", expected: false },
    {
      name: "a bridge object with window metadata",
      shell: { metadata: { currentWindow: { label: "transcript" } } },
      expected: true,
    },
    { name: "a bridge object without metadata", shell: { invoke: () => null }, expected: false },
    { name: "a bridge object with null metadata", shell: { metadata: null }, expected: false },
    { name: "a bridge value that is not an object", shell: "shell", expected: false },
  ];

  for (const { name, flag, shell, expected } of cases) {
    it(`${name}: ${expected}`, () => {
      if (flag !== undefined) (window as unknown as Record<string, unknown>).__VELMORA_DESKTOP__ = flag;
      if (shell !== undefined) (window as unknown as Record<string, unknown>).__VELMORA_SHELL__ = shell;
      expect(isDesktopRuntime()).toBe(expected);
    });
  }

  it("is false without a window object, whatever the page global holds", () => {
    window.__VELMORA_DESKTOP__ = true;
    vi.stubGlobal("window", undefined);
    const result = isDesktopRuntime();
    vi.unstubAllGlobals();
    expect(result).toBe(false);
  });
});

describe("invokeCore", () => {
  const outside: { name: string; label?: string; message: string }[] = [
    { name: "the default label", message: "この機能はデスクトップアプリ内でのみ利用できます。" },
    { name: "a feature label", label: "メール送信", message: "メール送信はデスクトップアプリ内でのみ利用できます。" },
  ];

  for (const { name, label, message } of outside) {
    it(`rejects outside the desktop app with ${name}, before anything is sent`, async () => {
      // A bridge object without metadata does not make this the desktop app.
      const shell = fakeShell({ metadata: undefined });
      window.__VELMORA_SHELL__ = shell;
      await expect(invokeCore("document_list", undefined, label)).rejects.toThrow(message);
      expect(shell.invoke).not.toHaveBeenCalled();
    });
  }

  it("sends the command and arguments through the shell and resolves with the result", async () => {
    const shell = fakeShell();
    window.__VELMORA_SHELL__ = shell;
    await expect(invokeCore("extract_todos", { text: "資料を作る" })).resolves.toBe("core result");
    expect(shell.invoke).toHaveBeenCalledWith("extract_todos", { text: "資料を作る" });
  });

  it("rejects with the core's error string unchanged", async () => {
    window.__VELMORA_SHELL__ = fakeShell({ invoke: async () => Promise.reject("document_read: not found") });
    await expect(invokeCore("document_read", { relativePath: "x.md" })).rejects.toBe("document_read: not found");
  });

  it("looks up a bridge injected after the first check", async () => {
    window.__VELMORA_DESKTOP__ = true;
    const shell = fakeShell();
    window.__VELMORA_SHELL__ = shell;
    await invokeCore("stop_speech_stream");
    expect(shell.invoke).toHaveBeenCalledWith("stop_speech_stream", undefined);
  });
});

describe("listenCore and openExternal", () => {
  it("listens through the shell and stops once", async () => {
    const shell = fakeShell();
    window.__VELMORA_SHELL__ = shell;
    const payloads: unknown[] = [];
    const pending = listenCore("velmora:oauth-callback", (payload) => payloads.push(payload));
    // Registered at the call, not when the promise settles.
    expect(shell.listen).toHaveBeenCalledTimes(1);
    const stop = await pending;

    const forward = shell.listen.mock.calls[0]?.[1] as (payload: unknown) => void;
    forward({ url: "http://127.0.0.1/oauth/callback?code=1" });
    stop();
    stop();

    expect(shell.listen.mock.calls[0]?.[0]).toBe("velmora:oauth-callback");
    expect(payloads).toEqual([{ url: "http://127.0.0.1/oauth/callback?code=1" }]);
    expect(shell.unlisten).toHaveBeenCalledTimes(1);
    expect(shell.unlisten).toHaveBeenCalledWith(7);
  });

  it("listens to nothing outside the desktop app", async () => {
    const stop = await listenCore("voice-shortcut", () => {});
    expect(() => stop()).not.toThrow();
  });

  it("opens through the shell in the desktop app", async () => {
    const shell = fakeShell();
    window.__VELMORA_SHELL__ = shell;
    const open = vi.spyOn(window, "open").mockReturnValue(null);
    await openExternal("https://example.com/consent");
    expect(shell.openUrl).toHaveBeenCalledWith("https://example.com/consent");
    expect(open).not.toHaveBeenCalled();
  });

  it("opens a new tab without an opener in a browser", async () => {
    const open = vi.spyOn(window, "open").mockReturnValue(null);
    await openExternal("https://example.com/consent");
    expect(open).toHaveBeenCalledWith("https://example.com/consent", "_blank", "noopener,noreferrer");
  });
});
