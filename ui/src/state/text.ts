// Trimming as the rest of the system does it: Unicode white space at both
// ends, including the ideographic space U+3000 and NEL U+0085.
const EDGE_SPACE = /^[\s\u0085]+|[\s\u0085]+$/gu;

/** Returns the text without leading and trailing white space. */
export function trimText(text: string): string {
  return text.replace(EDGE_SPACE, "");
}

/** Returns the trimmed text when the value is a string that is not blank, else null. */
export function nonBlankText(value: unknown): string | null {
  if (typeof value !== "string") return null;
  const trimmed = trimText(value);
  return trimmed === "" ? null : trimmed;
}

/** True for a non-array object (the shape JSON records arrive in). */
export function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}
