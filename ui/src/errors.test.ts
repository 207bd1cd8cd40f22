import { describe, expect, it } from "vitest";
import { errorToText } from "./errors";

describe("errorToText", () => {
  const circular: Record<string, unknown> = {};
  circular.self = circular;

  const cases: { name: string; error: unknown; text: string }[] = [
    { name: "an Error", error: new Error("document_read: not found"), text: "document_read: not found" },
    { name: "a core error string", error: "mail_send: SMTP refused", text: "mail_send: SMTP refused" },
    { name: "a plain object with a message", error: { message: "JWT expired", code: "PGRST301" }, text: "JWT expired" },
    { name: "a plain object", error: { code: 42 }, text: '{"code":42}' },
    { name: "a number", error: 404, text: "404" },
    { name: "null", error: null, text: "null" },
    { name: "undefined", error: undefined, text: "undefined" },
    { name: "a circular object", error: circular, text: "[object Object]" },
  ];

  for (const { name, error, text } of cases) {
    it(name, () => expect(errorToText(error)).toBe(text));
  }
});
