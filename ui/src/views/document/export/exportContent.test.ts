import { describe, expect, it } from "vitest";
import { parseDocument, type BlockType, type MarkdownBlock } from "../markdownDocument";
import { buildExportContent, exportTitle, stripInlineMarkup, type ExportItem } from "./exportContent";

const block = (type: BlockType, markdown: string): MarkdownBlock => ({ type, markdown });
const heading = (level: number, text: string): ExportItem => ({ kind: "heading", level, text });
const paragraph = (text: string): ExportItem => ({ kind: "paragraph", text });

describe("buildExportContent", () => {
  const cases: { name: string; title: string; blocks: MarkdownBlock[]; expected: ExportItem[] }[] = [
    {
      name: "every kind of block",
      title: " 議事録 ",
      blocks: [
        block("heading", "## **太字**の[見出し](https://example.com)"),
        block("heading", "###### 六"),
        block("list", "- one\n* [link](u) two\n  continued\n+ \n1. ![図](a.png) three\n- [ ] task"),
        block("quote", "> 引用 *強調*\n> > 二重\n>"),
        block("code", "```ts\nconst a = `x` * 2;\n```"),
        block("table", "| a | b |\n|---|---|"),
        block("html", '<div class="x">中身</div>'),
        block("paragraph", "snake_case ~~del~~ <b>x</b> a < b"),
      ],
      expected: [
        heading(1, "議事録"),
        heading(2, "太字の見出し"),
        heading(6, "六"),
        paragraph("• one"),
        paragraph("• link two continued"),
        paragraph("• 図 three"),
        paragraph("• [ ] task"),
        paragraph("引用 強調\n二重"),
        paragraph("const a = `x` * 2;"),
        paragraph("| a | b |\n|---|---|"),
        paragraph("中身"),
        paragraph("snakecase del x a < b"),
      ],
    },
    {
      name: "blocks that leave nothing, without a title",
      title: "  ",
      blocks: [block("paragraph", "<br>"), block("code", "```\n\n```"), block("quote", ">"), block("list", "- ")],
      expected: [heading(1, "document")],
    },
    { name: "a title and an empty body", title: "計画", blocks: [], expected: [heading(1, "計画")] },
    { name: "no title", title: "", blocks: [block("paragraph", "本文")], expected: [paragraph("本文")] },
    {
      name: "an unclosed code block",
      title: "",
      blocks: [block("code", "```\n  code\n")],
      expected: [paragraph("code")],
    },
  ];
  for (const { name, title, blocks, expected } of cases) {
    it(name, () => expect(buildExportContent(title, blocks)).toEqual(expected));
  }
});

describe("buildExportContent of a parsed document", () => {
  it("exports the welcome document's title, headings, paragraph and bullets", () => {
    const welcome = [
      "---",
      'title: "ドキュメント編集メモ"',
      'layout: "SimpleArticleLayout"',
      'status: "draft"',
      "---",
      "",
      "# ドキュメント編集メモ",
      "",
      "Markdownを直接編集しながら、プロンプトでAI編集案を作れます。",
      "",
      "## 最初のチェック項目",
      "",
      "- Markdown本文は `documents/*.md` に保存する",
      "- 短期履歴はブラウザローカルに保持する",
      "- 保存済み履歴はjjのチェックポイントで管理する",
      "",
    ].join("\n");
    const parsed = parseDocument(welcome);
    expect(buildExportContent(exportTitle(parsed.frontmatter.title, "welcome"), parsed.blocks)).toEqual([
      heading(1, "ドキュメント編集メモ"),
      heading(1, "ドキュメント編集メモ"),
      paragraph("Markdownを直接編集しながら、プロンプトでAI編集案を作れます。"),
      heading(2, "最初のチェック項目"),
      // Emphasis characters go wherever they stand, as the rule for inline markup says.
      paragraph("• Markdown本文は documents/.md に保存する"),
      paragraph("• 短期履歴はブラウザローカルに保持する"),
      paragraph("• 保存済み履歴はjjのチェックポイントで管理する"),
    ]);
  });
});

describe("stripInlineMarkup", () => {
  it("keeps image alt texts and link texts and drops emphasis, code marks and tags", () => {
    expect(
      stripInlineMarkup(" ![alt](x.png) [text](https://a.b/c_d) **b** __u__ `c` ~~s~~ <span>t</span><!-- n --> "),
    ).toBe("alt text b u c s t");
  });
});

describe("exportTitle", () => {
  const cases: { front: string | undefined; summary: string | undefined; expected: string }[] = [
    { front: "前付け", summary: "一覧", expected: "前付け" },
    { front: "  ", summary: "一覧", expected: "一覧" },
    { front: undefined, summary: "一覧", expected: "一覧" },
    { front: undefined, summary: "", expected: "document" },
  ];
  for (const { front, summary, expected } of cases) {
    it(`${JSON.stringify(front)} / ${JSON.stringify(summary)} gives ${expected}`, () => {
      expect(exportTitle(front, summary)).toBe(expected);
    });
  }
});
