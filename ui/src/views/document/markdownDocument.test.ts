import { describe, expect, it } from "vitest";
import { parseDocument, replaceBody, splitBlocks } from "./markdownDocument";

describe("parseDocument", () => {
  const cases: { name: string; markdown: string; frontmatter: object; body: string }[] = [
    {
      name: "reads title, layout and status, unquoted once",
      markdown: "---\ntitle: \"議事録: 1月\"\nlayout: 'Wide'\nstatus: draft\nauthor: x\n---\n\n# 本文\n",
      frontmatter: { title: "議事録: 1月", layout: "Wide", status: "draft" },
      body: "\n# 本文\n",
    },
    {
      name: "removes only one quote at each end",
      markdown: '---\ntitle: ""a""\n---\nx',
      frontmatter: { title: '"a"' },
      body: "x",
    },
    {
      name: "without a closing line the whole text is the body",
      markdown: "---\ntitle: a\n本文",
      frontmatter: {},
      body: "---\ntitle: a\n本文",
    },
    {
      name: "a rule later in a text that does not start with one is body",
      markdown: "# 題\n---\ntitle: x\n---\n",
      frontmatter: {},
      body: "# 題\n---\ntitle: x\n---\n",
    },
    {
      name: "front matter closed on the last line leaves an empty body",
      markdown: "---\r\ntitle: a\r\n---",
      frontmatter: { title: "a" },
      body: "",
    },
  ];
  for (const c of cases) {
    it(c.name, () => {
      const parsed = parseDocument(c.markdown);
      expect(parsed.frontmatter).toEqual(c.frontmatter);
      expect(parsed.body).toBe(c.body);
    });
  }
});

describe("replaceBody", () => {
  it("keeps the front matter and ends the body with a line break", () => {
    expect(replaceBody("---\ntitle: a\n---\n古い\n", "新しい")).toBe("---\ntitle: a\n---\n新しい\n");
    expect(replaceBody("古い", "新しい\n")).toBe("新しい\n");
  });

  it("does not glue the body onto a closing line that has no line break", () => {
    expect(replaceBody("---\ntitle: a\n---", "# 本文")).toBe("---\ntitle: a\n---\n# 本文\n");
  });
});

describe("splitBlocks", () => {
  it("types each block by its first line and cuts at headings and fences", () => {
    const body = [
      "# 題",
      "段落の一行目",
      "二行目",
      "",
      "- a",
      "  - b",
      "12. c",
      "> 引用",
      "",
      "| a | b |",
      "<div>x</div>",
      "```ts",
      "",
      "# コメント",
      "```",
      "####### 七つは段落",
      "```",
      "閉じない",
    ].join("\n");
    expect(splitBlocks(body)).toEqual([
      { type: "heading", markdown: "# 題" },
      { type: "paragraph", markdown: "段落の一行目\n二行目" },
      { type: "list", markdown: "- a\n  - b\n12. c\n> 引用" },
      { type: "table", markdown: "| a | b |\n<div>x</div>" },
      { type: "code", markdown: "```ts\n\n# コメント\n```" },
      { type: "paragraph", markdown: "####### 七つは段落" },
      { type: "code", markdown: "```\n閉じない" },
    ]);
  });

  it("reads quotes, html and an empty body", () => {
    expect(splitBlocks("> a\n\n<p>b</p>\n\n\n")).toEqual([
      { type: "quote", markdown: "> a" },
      { type: "html", markdown: "<p>b</p>" },
    ]);
    expect(splitBlocks("")).toEqual([]);
  });
});
