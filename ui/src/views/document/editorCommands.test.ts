import { describe, expect, it } from "vitest";
import { Schema, type Node } from "@milkdown/kit/prose/model";
import { EditorState, TextSelection, type Command } from "@milkdown/kit/prose/state";
import { enterAfterHeading, insertHardBreak, keepHeadingOnBackspace, looksLikeMarkdown } from "./editorCommands";

// The node names and attributes of the editor's Markdown schema.
const schema = new Schema({
  nodes: {
    doc: { content: "block+" },
    paragraph: { group: "block", content: "inline*" },
    heading: { group: "block", content: "inline*", attrs: { level: { default: 1 } } },
    code_block: { group: "block", content: "text*", code: true },
    text: { group: "inline" },
    hardbreak: { group: "inline", inline: true },
  },
});

const p = (text = "") => schema.node("paragraph", null, text ? [schema.text(text)] : []);
const h = (level: number, text: string) => schema.node("heading", { level }, [schema.text(text)]);

/** A state with the cursor at `offset` inside block `index` (-1: its end). */
function stateAt(blocks: Node[], index: number, offset = -1): EditorState {
  const doc = schema.node("doc", null, blocks);
  let pos = 0;
  for (let i = 0; i < index; i += 1) pos += doc.child(i).nodeSize;
  const block = doc.child(index);
  const at = pos + 1 + (offset < 0 ? block.content.size : offset);
  return EditorState.create({ doc, selection: TextSelection.create(doc, at) });
}

function run(command: Command, state: EditorState): { handled: boolean; state: EditorState } {
  let next = state;
  const handled = command(state, (tr) => (next = state.apply(tr)));
  return { handled, state: next };
}

function describeDoc(state: EditorState): string[] {
  const out: string[] = [];
  state.doc.forEach((node) =>
    out.push(node.type.name === "heading" ? `h${node.attrs.level}:${node.textContent}` : `p:${node.textContent}`),
  );
  return out;
}

describe("enterAfterHeading", () => {
  it("turns '### text' at the end of a paragraph into a heading and moves to a new paragraph", () => {
    const { handled, state } = run(enterAfterHeading, stateAt([p("前"), p("###   見出し  ")], 1));
    expect(handled).toBe(true);
    expect(describeDoc(state)).toEqual(["p:前", "h3:見出し", "p:"]);
    expect(state.selection.$from.parent.type.name).toBe("paragraph");
    expect(state.selection.$from.index(0)).toBe(2);
  });

  it("starts an empty paragraph after a heading when the cursor is at its end", () => {
    const { handled, state } = run(enterAfterHeading, stateAt([h(2, "題"), p("本文")], 0));
    expect(handled).toBe(true);
    expect(describeDoc(state)).toEqual(["h2:題", "p:", "p:本文"]);
    expect(state.selection.$from.index(0)).toBe(1);
  });

  const ignored: [string, EditorState][] = [
    ["a plain paragraph", stateAt([p("ふつうの文")], 0)],
    ["seven marks", stateAt([p("####### 七")], 0)],
    ["marks without text", stateAt([p("## ")], 0)],
    ["the middle of a heading paragraph", stateAt([p("# 見出し")], 0, 3)],
    ["the middle of a heading", stateAt([h(1, "見出し")], 0, 1)],
  ];
  for (const [name, state] of ignored) {
    it(`leaves ${name} to the editor's own Enter`, () => {
      expect(run(enterAfterHeading, state).handled).toBe(false);
    });
  }
});

describe("keepHeadingOnBackspace", () => {
  it("swallows Backspace at the start of a heading and nowhere else", () => {
    const atStart = stateAt([p("前"), h(2, "題")], 1, 0);
    const result = run(keepHeadingOnBackspace, atStart);
    expect(result.handled).toBe(true);
    expect(result.state.doc.eq(atStart.doc)).toBe(true);
    expect(run(keepHeadingOnBackspace, stateAt([p("前"), h(2, "題")], 1, 1)).handled).toBe(false);
    expect(run(keepHeadingOnBackspace, stateAt([p("前"), p("本文")], 1, 0)).handled).toBe(false);
  });
});

describe("insertHardBreak", () => {
  it("puts a hard break at the cursor", () => {
    const { state } = run(insertHardBreak, stateAt([p("一二")], 0, 1));
    const line = state.doc.child(0);
    expect(line.childCount).toBe(3);
    expect(line.child(1).type.name).toBe("hardbreak");
  });
});

describe("looksLikeMarkdown", () => {
  const markdown = [
    "# 見出し",
    "- 項目",
    "  * 入れ子",
    "1. 一つ目",
    "> 引用",
    "```\ncode\n```",
    "上\n---\n下",
    "[リンク](https://example.com)",
    "![画像](a.png)",
    "`code` を使う",
    "**太字**",
    "__太字__",
    "~~取消~~",
    "段落一\n\n段落二",
  ];
  const plain = ["", "   \n  ", "ふつうの文です。", "#タグ", "-1度", "a * b * c", "2024.1.1", "行一\n行二"];
  it.each(markdown)("reads %j as Markdown", (text) => expect(looksLikeMarkdown(text)).toBe(true));
  it.each(plain)("leaves %j as plain text", (text) => expect(looksLikeMarkdown(text)).toBe(false));
});
