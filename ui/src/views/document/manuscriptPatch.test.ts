import { describe, expect, it } from "vitest";
import { applyManuscriptPatch, parseManuscriptPatch, PATCH_ERRORS } from "./manuscriptPatch";

function patch(...hunkLines: string[]): string {
  return ["*** Begin Manuscript Patch", "*** Update Range: selection", ...hunkLines, "*** End Manuscript Patch"].join(
    "\n",
  );
}

describe("applyManuscriptPatch", () => {
  const cases: { name: string; body: string; patch: string; result: string }[] = [
    {
      name: "replaces the old lines and keeps the final line break",
      body: "# 計画\n\n古い行\n",
      patch: patch("@@", "-古い行", "+新しい行"),
      result: "# 計画\n\n新しい行\n",
    },
    {
      name: "finds lines that differ only in curly quotes, dashes and wide spaces",
      body: "彼は\u201C明日\u201Dと言った\u3000\u2014 確認\nit\u2019s done\n",
      patch: patch("@@", '-彼は"明日"と言った - 確認', "-it's done", "+彼は「明日」と言った", "+完了"),
      result: "彼は「明日」と言った\n完了\n",
    },
    {
      name: "applies a second hunk at the occurrence after the first match",
      body: "A\n共通\nB\n共通\nC",
      patch: patch("@@", "-B", "+B2", "@@", "-共通", "+共通2"),
      result: "A\n共通\nB2\n共通2\nC",
    },
    {
      name: "appends the lines of a hunk without old lines at the end",
      body: "本文\n",
      patch: patch("@@", "+追記1", "+追記2", "@@", "+追記3"),
      result: "本文\n追記1\n追記2\n追記3\n",
    },
    {
      name: "reads a patch wrapped in a code fence, with CRLF line ends",
      body: "一\n二\n三\n",
      patch: "```diff\r\n" + patch("@@", " 一", "-二", "+に", " 三").replace(/\n/g, "\r\n") + "\r\n```\r\n",
      result: "一\nに\n三\n",
    },
    {
      name: "prefers an exact match anywhere to a looser one earlier",
      body: "item  \nitem\n",
      patch: patch("@@", "-item", "+found"),
      result: "item  \nfound\n",
    },
    {
      name: "falls back to a match without trailing spaces",
      body: "見出し   \n本文",
      patch: patch("@@", "-見出し", "+題"),
      result: "題\n本文",
    },
    {
      name: "writes into an empty body",
      body: "",
      patch: patch("@@", "+最初の行"),
      result: "最初の行",
    },
    {
      name: "skips blank lines before the first hunk and drops hunks that change nothing",
      body: "x\n",
      patch: patch("", "  ", "@@", "@@ second", "-x", "+y"),
      result: "y\n",
    },
  ];
  for (const c of cases) {
    it(c.name, () => {
      expect(applyManuscriptPatch(c.body, c.patch)).toBe(c.result);
    });
  }

  const failures: { name: string; body?: string; patch: string; error: string }[] = [
    { name: "no patch markers", patch: "-a\n+b", error: PATCH_ERRORS.format },
    {
      name: "end before begin",
      patch: "*** End Manuscript Patch\n@@\n-a\n*** Begin Manuscript Patch",
      error: PATCH_ERRORS.format,
    },
    { name: "text before the first hunk", patch: patch("説明です", "@@", "-a", "+b"), error: PATCH_ERRORS.noRange },
    {
      name: "a bare empty line inside a hunk",
      patch: patch("@@", "-a", "", "+b"),
      error: PATCH_ERRORS.lineForm,
    },
    { name: "a line without a mark", patch: patch("@@", "-a", "b"), error: PATCH_ERRORS.lineForm + "b" },
    { name: "no hunk", patch: patch(), error: PATCH_ERRORS.noChanges },
    { name: "only empty hunks", patch: patch("@@", "@@"), error: PATCH_ERRORS.noChanges },
    {
      name: "old lines missing from the body",
      body: "a\nb\n",
      patch: patch("@@", "-c", "-d", "+e"),
      error: `${PATCH_ERRORS.notFound}\nc\nd`,
    },
    {
      // Searching again at the last possible window would replace lines the
      // first hunk already replaces, and the text would come out twice.
      name: "a second hunk that could only match lines the first one took",
      body: "a\nb\nc\n",
      patch: patch("@@", "-b", "-c", "+B", "@@", "-c", "+C"),
      error: `${PATCH_ERRORS.notFound}\nc`,
    },
  ];
  for (const f of failures) {
    it(`refuses ${f.name}`, () => {
      expect(() => applyManuscriptPatch(f.body ?? "a\nb\n", f.patch)).toThrowError(new Error(f.error));
    });
  }
});
