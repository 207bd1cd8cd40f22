import { afterEach, describe, expect, it, vi } from "vitest";

const initializeVelmora = vi.fn(async () => {});
vi.mock("./velmora", () => ({ initializeVelmora: () => initializeVelmora() }));

const { startVoiceModule } = await import("./start");

afterEach(() => {
  delete (window as unknown as Record<string, unknown>).__VELMORA_SHELL__;
  initializeVelmora.mockReset();
});

describe("startVoiceModule", () => {
  const cases: { name: string; shell: boolean; path: string; starts: boolean }[] = [
    { name: "starts in the desktop window's workspace", shell: true, path: "/", starts: true },
    { name: "does not start on the desktop window's sign-in page", shell: true, path: "/auth/login", starts: false },
    { name: "does not start in a browser", shell: false, path: "/", starts: false },
  ];
  for (const { name, shell, path, starts } of cases) {
    it(name, async () => {
      if (shell) (window as unknown as Record<string, unknown>).__VELMORA_SHELL__ = { metadata: { currentWindow: {} } };
      await startVoiceModule(path);
      expect(initializeVelmora).toHaveBeenCalledTimes(starts ? 1 : 0);
    });
  }

  it("logs a failed start instead of failing the page", async () => {
    (window as unknown as Record<string, unknown>).__VELMORA_SHELL__ = { metadata: { currentWindow: {} } };
    initializeVelmora.mockRejectedValueOnce(new Error("no microphone"));
    const consoleError = vi.spyOn(console, "error").mockImplementation(() => {});
    await startVoiceModule("/");
    expect(consoleError).toHaveBeenCalledWith("Velmora initialization failed", expect.any(Error));
  });
});
