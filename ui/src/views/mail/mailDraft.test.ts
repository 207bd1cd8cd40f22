import { describe, expect, it } from "vitest";
import {
  appendAddresses,
  draftFingerprint,
  envelopeDate,
  isDraftEmpty,
  normalizeDraft,
  quotedReplyBody,
  recipientKind,
  replyDraft,
  replySubject,
  senderAddressText,
} from "./mailDraft";

describe("reply prefill", () => {
  it.each([
    ["Hello", "Re: Hello"],
    ["  Hello  ", "Re: Hello"],
    ["re: Hello", "re: Hello"],
    ["RE:Hello", "RE:Hello"],
    ["Re: Hello", "Re: Hello"],
    ["Reply needed", "Re: Reply needed"],
    ["Fwd: re: x", "Re: Fwd: re: x"],
    ["", "Re: (no subject)"],
    ["   ", "Re: (no subject)"],
  ])("subject %j becomes %j", (subject, expected) => {
    expect(replySubject(subject)).toBe(expected);
  });

  it("answers the sender, or (unknown), with empty Cc, Bcc and body", () => {
    expect(replyDraft(" Ann <ann@example.com> ", "Hi")).toEqual({
      to: ["Ann <ann@example.com>"],
      cc: [],
      bcc: [],
      subject: "Re: Hi",
      body: "",
    });
    expect(replyDraft("  ", "Hi").to).toEqual(["(unknown)"]);
  });

  it("quotes the trimmed message below two line breaks, and nothing for a blank one", () => {
    expect(quotedReplyBody("\n  Hello\nthere \n")).toBe("\n\n--- Original Message ---\nHello\nthere");
    expect(quotedReplyBody(" \n ")).toBe("");
  });
});

describe("addresses", () => {
  it("splits typed text at commas, drops blanks and keeps the first of each address", () => {
    expect(appendAddresses([], "a@example.com, b@example.com ,a@example.com")).toEqual([
      "a@example.com",
      "b@example.com",
    ]);
    expect(appendAddresses(["b@example.com"], " , c@example.com,b@example.com")).toEqual([
      "b@example.com",
      "c@example.com",
    ]);
  });

  it("reads stored drafts with nested lists and comma-separated text", () => {
    expect(
      normalizeDraft({ to: [["a@x", " b@x "], "c@x,  ,d@x"], cc: "e@x", bcc: 7, subject: 1, body: "text" }),
    ).toEqual({ to: ["a@x", "b@x", "c@x", "d@x"], cc: ["e@x"], bcc: [], subject: "", body: "text" });
    expect(normalizeDraft("draft")).toBeNull();
    expect(isDraftEmpty({ to: [], cc: [], bcc: [], subject: " ", body: "\n" })).toBe(true);
    expect(isDraftEmpty({ to: [], cc: [], bcc: ["x@y"], subject: "", body: "" })).toBe(false);
  });
});

describe("draft fingerprint", () => {
  it("writes the draft as front matter and body", () => {
    expect(
      draftFingerprint({ to: ["a@x", 'q"@x'], cc: [], bcc: ["b@x"], subject: "Re: 件名", body: "line 1\nline 2" }),
    ).toBe(
      ["---", "to:", '  - "a@x"', '  - "q\\"@x"', "cc: []", "bcc:", '  - "b@x"', 'subject: "Re: 件名"', "---"].join(
        "\n",
      ) + "\nline 1\nline 2",
    );
  });

  it("is the same for drafts that normalise alike", () => {
    const stored = { to: "a@x, b@x", cc: [], bcc: [], subject: "s", body: "b" } as never;
    expect(draftFingerprint(stored)).toBe(
      draftFingerprint({ to: ["a@x", "b@x"], cc: [], bcc: [], subject: "s", body: "b" }),
    );
  });
});

describe("envelopes", () => {
  // Local time throughout, as the rows show it.
  const now = new Date(2026, 11, 13, 15, 0);
  it.each([
    ["", ""],
    ["   ", ""],
    [new Date(2026, 11, 13, 9, 5).toISOString(), "09:05"],
    [new Date(2026, 0, 2, 18, 30).toISOString(), "01/02 18:30"],
    [new Date(2025, 11, 31, 23, 59).toISOString(), "25/12/31"],
    [new Date(2009, 6, 4, 1, 2).toISOString(), "09/07/04"],
    ["not a date\t at   all, really long", "not a date at al"],
  ])("date %j shows as %j", (text, expected) => {
    expect(envelopeDate(text, now)).toBe(expected);
  });

  it.each([
    [{ cc: "c@x", bcc: "b@x" }, "Bcc"],
    [{ cc: "c@x", bcc: " " }, "Cc"],
    [{ cc: "", bcc: "" }, "To"],
    [{}, "To"],
  ])("recipient kind of %j is %s", (envelope, expected) => {
    expect(recipientKind(envelope)).toBe(expected);
  });

  it("shows a sender address by name only when the name says more", () => {
    expect(senderAddressText({ senderEmail: "a@x", displayName: null })).toBe("a@x");
    expect(senderAddressText({ senderEmail: "a@x", displayName: " " })).toBe("a@x");
    expect(senderAddressText({ senderEmail: "a@x", displayName: "a@x" })).toBe("a@x");
    expect(senderAddressText({ senderEmail: "a@x", displayName: " Ann " })).toBe("Ann <a@x>");
  });
});
