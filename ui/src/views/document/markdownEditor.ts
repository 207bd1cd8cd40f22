// The WYSIWYG Markdown editor of the document view (Milkdown Crepe), with our
// key bindings in front of its own and Markdown-aware paste.
import { Crepe } from "@milkdown/crepe";
import "@milkdown/crepe/theme/common/style.css";
import "@milkdown/crepe/theme/frame.css";
import { editorViewCtx, editorViewOptionsCtx, parserCtx, remarkStringifyOptionsCtx } from "@milkdown/kit/core";
import type { Ctx } from "@milkdown/kit/ctx";
import { keydownHandler } from "@milkdown/kit/prose/keymap";
import type { Node as ProseNode } from "@milkdown/kit/prose/model";
import { Slice } from "@milkdown/kit/prose/model";
import { Plugin } from "@milkdown/kit/prose/state";
import type { EditorView } from "@milkdown/kit/prose/view";
import { $prose } from "@milkdown/kit/utils";
import { enterAfterHeading, insertHardBreak, keepHeadingOnBackspace, looksLikeMarkdown } from "./editorCommands";

export interface MarkdownEditor {
  /** The editor's content as Markdown. */
  getMarkdown(): string;
  /** Counts the current content as saved: changes are measured from it on. */
  markSaved(): void;
  destroy(): Promise<void>;
}

export interface MarkdownEditorOptions {
  /** Called after every content change, with whether the content differs from the saved one. */
  onChange(changed: boolean): void;
}

// Crepe's own AI, block handles, placeholder and top bar are off: edits by the
// model go through the prompt card, and the view has its own toolbar.
const FEATURES = {
  [Crepe.Feature.AI]: false,
  [Crepe.Feature.BlockEdit]: false,
  [Crepe.Feature.Placeholder]: false,
  [Crepe.Feature.TopBar]: false,
  [Crepe.Feature.Cursor]: true,
  [Crepe.Feature.ListItem]: true,
  [Crepe.Feature.LinkTooltip]: true,
  [Crepe.Feature.ImageBlock]: true,
  [Crepe.Feature.Toolbar]: true,
  [Crepe.Feature.CodeMirror]: true,
  [Crepe.Feature.Table]: true,
  [Crepe.Feature.Latex]: true,
};

const handleKeyDown = keydownHandler({
  "Shift-Enter": insertHardBreak,
  Enter: enterAfterHeading,
  Backspace: keepHeadingOnBackspace,
});

function pasteMarkdown(ctx: Ctx, view: EditorView, event: ClipboardEvent): boolean {
  const text = event.clipboardData?.getData("text/plain") ?? "";
  if (!looksLikeMarkdown(text)) return false;
  if (view.state.selection.$from.parent.type.spec.code) return false;
  const parsed: unknown = ctx.get(parserCtx)(text);
  if (!parsed || typeof parsed === "string") return false;
  const doc = parsed as ProseNode;
  try {
    view.dispatch(view.state.tr.replaceSelection(new Slice(doc.content, 0, 0)).scrollIntoView());
    return true;
  } catch {
    return false;
  }
}

/** Creates the editor in `root` on the Markdown text. */
export async function createMarkdownEditor(
  root: HTMLElement,
  markdown: string,
  options: MarkdownEditorOptions,
): Promise<MarkdownEditor> {
  const crepe = new Crepe({ root, defaultValue: markdown, features: FEATURES });
  let saved: ProseNode | null = null;

  const changeWatcher = $prose(
    () =>
      new Plugin({
        view: () => ({
          update: (view, previous) => {
            if (!saved || view.state.doc.eq(previous.doc)) return;
            options.onChange(!view.state.doc.eq(saved));
          },
        }),
      }),
  );
  crepe.editor
    .config((ctx) => {
      // Lists keep the "-" bullets people and the model write, not the serializer's "*".
      ctx.update(remarkStringifyOptionsCtx, (previous) => ({ ...previous, bullet: "-" as const }));
      // Direct view props run before every plugin's, so these bindings come first.
      ctx.update(editorViewOptionsCtx, (previous) => ({
        ...previous,
        handleKeyDown: (view, event) => handleKeyDown(view, event),
        handlePaste: (view, event) => pasteMarkdown(ctx, view, event),
      }));
    })
    .use(changeWatcher);

  await crepe.create();
  const currentDoc = () => crepe.editor.action((ctx) => ctx.get(editorViewCtx).state.doc);
  // The content as loaded is the baseline; whatever the editor did to it while
  // starting up does not count as an edit.
  saved = currentDoc();

  return {
    getMarkdown: () => crepe.getMarkdown(),
    markSaved: () => {
      saved = currentDoc();
    },
    destroy: async () => {
      await crepe.destroy();
    },
  };
}
