import { describe, expect, it } from "vitest";
import { currentHistoryId, historyMarkLabel } from "./documentHistory";

const entries = [
  { id: "kxqvwzyt", description: "AI document edit" },
  { id: "mnoprstu", description: "" },
];

describe("currentHistoryId", () => {
  const cases: [string, string | null, string | null][] = [
    ["the same id", "mnoprstu", "mnoprstu"],
    ["a longer id the entry's is the prefix of", "mnoprstu0123abcd", "mnoprstu"],
    ["a shorter id that is the entry's prefix", "mnop", "mnoprstu"],
    ["no latest id", null, "kxqvwzyt"],
    ["an id nothing matches", "zzzzzzzz", "kxqvwzyt"],
  ];
  it.each(cases)("with %s", (_name, latest, expected) => {
    expect(currentHistoryId(entries, latest)).toBe(expected);
  });

  it("is null without entries", () => {
    expect(currentHistoryId([], "kxqvwzyt")).toBeNull();
  });
});

describe("historyMarkLabel", () => {
  it("names a mark by its description, else its id, with the current one marked", () => {
    expect(historyMarkLabel(entries[0]!, true)).toBe("最新: AI document edit");
    expect(historyMarkLabel(entries[1]!, false)).toBe("mnoprstu");
  });
});
