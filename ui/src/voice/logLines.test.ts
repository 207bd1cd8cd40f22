import { describe, expect, it } from "vitest";
import { errorLine, timedLine } from "./logLines";

describe("timedLine", () => {
  const cases: { start: number; now: number; line: string }[] = [
    { start: 1_000, now: 1_000, line: "audio capture ready: 0ms" },
    { start: 1_000.2, now: 1_012.6, line: "audio capture ready: 12ms" },
    { start: 0, now: 12.5, line: "audio capture ready: 13ms" },
  ];
  for (const { start, now, line } of cases) {
    it(line, () => expect(timedLine("audio capture ready", start, now)).toBe(line));
  }
});

describe("errorLine", () => {
  const circular: Record<string, unknown> = {};
  circular.self = circular;
  const cases: { name: string; error: unknown; line: string }[] = [
    { name: "an error object", error: new TypeError("bad"), line: "Failed to stop speech stream: TypeError: bad" },
    {
      name: "a named DOM error",
      error: new DOMException("Permission denied", "NotAllowedError"),
      line: "Failed to stop speech stream: NotAllowedError: Permission denied",
    },
    {
      name: "the core's error string",
      error: "speech stream is not running",
      line: "Failed to stop speech stream: speech stream is not running",
    },
    { name: "an object", error: { code: 1 }, line: 'Failed to stop speech stream: {"code":1}' },
    { name: "undefined", error: undefined, line: "Failed to stop speech stream: undefined" },
    { name: "an object JSON cannot write", error: circular, line: "Failed to stop speech stream: [object Object]" },
  ];
  for (const { name, error, line } of cases) {
    it(name, () => expect(errorLine("Failed to stop speech stream", error)).toBe(line));
  }
});
