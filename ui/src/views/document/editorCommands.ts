// Key bindings the document editor puts in front of its own, and the test for
// pasted text that should be read as Markdown. The commands are plain
// ProseMirror commands over the editor's node names, so they run on any state.
import type { Command } from "@milkdown/kit/prose/state";
import { TextSelection } from "@milkdown/kit/prose/state";

const HEADING_TEXT = /^(#{1,6})\s+(\S.*)$/s;

/** Shift-Enter: a hard line break in place of the selection. */
export const insertHardBreak: Command = (state, dispatch) => {
  const hardbreak = state.schema.nodes["hardbreak"];
  if (!hardbreak) return false;
  if (dispatch) dispatch(state.tr.replaceSelectionWith(hardbreak.create()).scrollIntoView());
  return true;
};

/**
 * Enter with the cursor at the end of a paragraph that reads "## text" turns it
 * into that heading; Enter at the end of a heading starts a paragraph below.
 * Anything else is left to the editor's own Enter.
 */
export const enterAfterHeading: Command = (state, dispatch) => {
  const { selection, schema } = state;
  if (!selection.empty) return false;
  const { $from } = selection;
  const block = $from.parent;
  if ($from.parentOffset !== block.content.size) return false;
  const heading = schema.nodes["heading"];
  const paragraph = schema.nodes["paragraph"];
  if (!heading || !paragraph) return false;
  const blockStart = $from.before();
  const blockEnd = $from.after();

  if (block.type === paragraph) {
    const match = HEADING_TEXT.exec(block.textContent);
    if (!match) return false;
    if (dispatch) {
      const level = match[1]!.length;
      const text = match[2]!.trim();
      const headingNode = heading.create({ level }, schema.text(text));
      const tr = state.tr.replaceWith(blockStart, blockEnd, [headingNode, paragraph.create()]);
      tr.setSelection(TextSelection.create(tr.doc, blockStart + headingNode.nodeSize + 1));
      dispatch(tr.scrollIntoView());
    }
    return true;
  }
  if (block.type === heading) {
    if (dispatch) {
      const tr = state.tr.insert(blockEnd, paragraph.create());
      tr.setSelection(TextSelection.create(tr.doc, blockEnd + 1));
      dispatch(tr.scrollIntoView());
    }
    return true;
  }
  return false;
};

/** Backspace at the very start of a heading does nothing, so the heading is never merged upwards. */
export const keepHeadingOnBackspace: Command = (state) => {
  const { selection } = state;
  return selection.empty && selection.$from.parentOffset === 0 && selection.$from.parent.type.name === "heading";
};

const MARKDOWN_LINE = [
  /^\s*#{1,6}\s+\S/m, // heading
  /^\s*[-*+]\s+\S/m, // list item
  /^\s*\d+[.)]\s+\S/m, // ordered list item
  /^\s*>\s*\S/m, // quote
  /^\s*```/m, // code fence
  /^\s*---\s*$/m, // rule
];
const MARKDOWN_INLINE = [
  /!?\[[^\]\n]*\]\([^)\s]+[^)]*\)/, // link or image
  /`[^`\n]+`/, // inline code
  /\*\*[^*\n]+\*\*/,
  /__[^_\n]+__/,
  /~~[^~\n]+~~/,
  /\n[ \t]*\n/, // a blank line between paragraphs
];

/** True when pasted plain text should be inserted as parsed Markdown. */
export function looksLikeMarkdown(text: string): boolean {
  const trimmed = text.replace(/\r\n?/g, "\n").trim();
  if (trimmed === "") return false;
  return MARKDOWN_LINE.some((pattern) => pattern.test(trimmed)) || MARKDOWN_INLINE.some((p) => p.test(trimmed));
}
