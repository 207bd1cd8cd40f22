import { flushPromises, mount, type VueWrapper } from "@vue/test-utils";
import { TooltipProvider } from "reka-ui";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { defineComponent, h } from "vue";
import { resetDesktopBridge } from "../../bridge/desktop";
import { STORAGE_KEYS } from "../../storageKeys";
import type { DocumentHistoryEntry, DocumentSummary } from "./documentRecords";
import { deliverDocumentEditRequest } from "./documentEditInbox";
import DocumentView from "./DocumentView.vue";

// The real editor runs in the app's end-to-end test; here a stand-in holds the
// text so that the view's steps around it can be followed exactly.
const editors = vi.hoisted(() => {
  interface FakeEditor {
    body: string;
    destroyed: boolean;
    type(text: string): void;
  }
  const created: FakeEditor[] = [];
  return {
    created,
    latest: () => created[created.length - 1]!,
    async createMarkdownEditor(root: HTMLElement, body: string, options: { onChange(changed: boolean): void }) {
      const editor: FakeEditor = {
        body,
        destroyed: false,
        type(text: string) {
          editor.body = text;
          root.innerHTML = text
            .split("\n")
            .filter((line) => line.startsWith("#"))
            .map((line) => `<h${line.indexOf(" ")}>${line.slice(line.indexOf(" ") + 1)}</h${line.indexOf(" ")}>`)
            .join("");
          options.onChange(true);
        },
      };
      created.push(editor);
      return {
        getMarkdown: () => editor.body,
        markSaved: () => {},
        destroy: async () => {
          editor.destroyed = true;
        },
      };
    },
  };
});
vi.mock("./markdownEditor", () => ({ createMarkdownEditor: editors.createMarkdownEditor }));

const synced = vi.hoisted(() => [] as { relativePath: string; latestHistoryId: string | null }[]);
vi.mock("../../backend/documentMetadata", () => ({
  syncDocumentMetadata: async (summary: { relativePath: string; latestHistoryId: string | null }) => {
    synced.push({ relativePath: summary.relativePath, latestHistoryId: summary.latestHistoryId });
  },
}));

const PLAN = "---\ntitle: 計画\n---\n# 計画\n\n古い方針\n";

/** A core that keeps documents and checkpoints in memory and records every command. */
function fakeCore(files: Record<string, string>) {
  const calls: { command: string; args?: Record<string, unknown> }[] = [];
  const checkpoints: DocumentHistoryEntry[] = [{ id: "aaaa1111", description: "最初の版" }];
  const snapshots: Record<string, string> = { aaaa1111: files["documents/plan.md"] ?? "" };
  let patch = "";
  const summaryOf = (relativePath: string, latestHistoryId: string | null = checkpoints[0]?.id ?? null) =>
    ({
      id: relativePath,
      title: relativePath.includes("plan") ? "計画" : "メモ",
      relativePath,
      layout: "SimpleArticleLayout",
      status: "draft",
      updatedAt: "1700000000",
      latestHistoryId,
    }) satisfies DocumentSummary;
  const invoke = async (command: string, args?: Record<string, unknown>): Promise<unknown> => {
    calls.push({ command, args });
    const path = args?.relativePath as string;
    switch (command) {
      case "document_list":
        return Object.keys(files).map((p) => summaryOf(p));
      case "document_read":
        return { summary: summaryOf(path), markdown: files[path] };
      case "document_save":
        files[path] = args?.markdown as string;
        return { summary: summaryOf(path), latestHistoryId: checkpoints[0]!.id };
      case "document_history":
        return [...checkpoints];
      case "document_create_history_checkpoint": {
        const id = `cp${checkpoints.length}xxxx`;
        checkpoints.unshift({ id, description: args?.message as string });
        snapshots[id] = files[path]!;
        return `${id}-full`;
      }
      case "document_restore_history": {
        const { relativePath, historyId } = args?.request as { relativePath: string; historyId: string };
        files[relativePath] = snapshots[historyId]!;
        return { summary: summaryOf(relativePath, historyId), markdown: files[relativePath] };
      }
      case "document_generate_patch":
        return { patch };
      default:
        throw new Error(`unexpected command ${command}`);
    }
  };
  return {
    files,
    calls,
    invoke,
    answerPatch: (text: string) => (patch = text),
    commands: () => calls.map((c) => c.command),
  };
}

let wrapper: VueWrapper | undefined;

async function mountView(): Promise<VueWrapper> {
  wrapper = mount(defineComponent({ render: () => h(TooltipProvider, null, () => h(DocumentView)) }), {
    attachTo: document.body,
  });
  await settle();
  return wrapper;
}

async function settle(): Promise<void> {
  for (let i = 0; i < 6; i += 1) await flushPromises();
}

const errorText = (view: VueWrapper) => (view.find('[role="alert"]').exists() ? view.get('[role="alert"]').text() : "");
const marks = (view: VueWrapper) => view.findAll("[data-history-id]");

beforeEach(() => {
  localStorage.clear();
  editors.created.length = 0;
  synced.length = 0;
  vi.spyOn(console, "info").mockImplementation(() => {});
  vi.stubGlobal("requestAnimationFrame", (callback: FrameRequestCallback) => setTimeout(() => callback(0), 0));
  vi.stubGlobal("cancelAnimationFrame", (id: number) => clearTimeout(id));
});

afterEach(() => {
  wrapper?.unmount();
  wrapper = undefined;
  document.body.innerHTML = "";
  delete window.__VELMORA_DESKTOP__;
  delete window.__VELMORA_SHELL__;
  resetDesktopBridge();
});

function installCore(core: ReturnType<typeof fakeCore>): void {
  window.__VELMORA_DESKTOP__ = true;
  window.__VELMORA_SHELL__ = { invoke: core.invoke };
  resetDesktopBridge();
}

describe("in the desktop app", () => {
  it("opens the first document with its history, and saves edits with the front matter kept", async () => {
    const core = fakeCore({ "documents/plan.md": PLAN, "documents/memo.md": "# メモ\n" });
    installCore(core);
    const view = await mountView();

    expect(editors.latest().body).toBe("# 計画\n\n古い方針\n");
    expect(view.get<HTMLSelectElement>("#documentSelect").element.value).toBe("documents/plan.md");
    expect(marks(view).map((m) => m.attributes("aria-label"))).toEqual(["最新: 最初の版"]);

    editors.latest().type("# 計画\n\n## 新しい節\n\n新しい方針\n");
    await settle();
    expect(view.find('[aria-label="未保存の変更あり"]').exists()).toBe(true);
    expect(view.findAll(".document-view__outline-entry").map((b) => b.text())).toEqual(["計画", "新しい節"]);

    window.dispatchEvent(new KeyboardEvent("keydown", { key: "s", ctrlKey: true }));
    await settle();
    expect(core.files["documents/plan.md"]).toBe("---\ntitle: 計画\n---\n# 計画\n\n## 新しい節\n\n新しい方針\n");
    expect(view.find('[aria-label="未保存の変更あり"]').exists()).toBe(false);
    expect(synced).toEqual([{ relativePath: "documents/plan.md", latestHistoryId: "aaaa1111" }]);
  });

  it("applies an instruction sent before the view existed: patch, save, checkpoint, history and a fresh editor", async () => {
    const core = fakeCore({ "documents/plan.md": PLAN });
    core.answerPatch(
      "```\n*** Begin Manuscript Patch\n*** Update Range: selection\n@@\n-古い方針\n+新しい方針\n*** End Manuscript Patch\n```",
    );
    installCore(core);
    deliverDocumentEditRequest("方針を新しくして");
    const view = await mountView();

    expect(core.commands()).toEqual([
      "document_list",
      "document_read",
      "document_history",
      "document_generate_patch",
      "document_save",
      "document_create_history_checkpoint",
      "document_history",
    ]);
    expect(core.calls[3]!.args).toEqual({
      request: { selectedMarkdown: "# 計画\n\n古い方針\n", instruction: "方針を新しくして" },
    });
    expect(core.files["documents/plan.md"]).toBe("---\ntitle: 計画\n---\n# 計画\n\n新しい方針\n");
    expect(core.calls[5]!.args).toEqual({
      relativePath: "documents/plan.md",
      message: "AI document edit\n\nPrompt:\n方針を新しくして",
    });
    expect(editors.created.map((e) => e.body)).toEqual(["# 計画\n\n古い方針\n", "# 計画\n\n新しい方針\n"]);
    expect(editors.created[0]!.destroyed).toBe(true);
    // The checkpoint's id names the current mark, through its prefix.
    expect(marks(view).map((m) => m.attributes("aria-label"))).toEqual([
      "最新: AI document edit\n\nPrompt:\n方針を新しくして",
      "最初の版",
    ]);
    expect(synced.map((s) => s.latestHistoryId)).toEqual(["aaaa1111", "cp1xxxx-full"]);
    expect(errorText(view)).toBe("");
  });

  it("keeps the document and the editor when a patch does not apply or changes nothing", async () => {
    const core = fakeCore({ "documents/plan.md": PLAN });
    installCore(core);
    const view = await mountView();

    core.answerPatch("*** Begin Manuscript Patch\n@@\n-存在しない行\n+x\n*** End Manuscript Patch");
    deliverDocumentEditRequest("直して");
    await settle();
    expect(errorText(view)).toBe("パッチの対象行を文書内で見つけられませんでした:\n存在しない行");

    core.answerPatch("*** Begin Manuscript Patch\n@@\n-古い方針\n+古い方針   \n*** End Manuscript Patch");
    deliverDocumentEditRequest("直して");
    await settle();
    expect(errorText(view)).toBe(
      "編集結果に変更がありませんでした。文書内のどこをどう変えるか、もう少し具体的に指示してください。",
    );
    expect(core.commands()).not.toContain("document_save");
    expect(core.files["documents/plan.md"]).toBe(PLAN);
    expect(editors.created).toHaveLength(1);
    expect(view.get('[role="status"]').text()).toBe("");
  });

  it("restores a checkpoint into a fresh editor", async () => {
    const core = fakeCore({ "documents/plan.md": PLAN });
    core.answerPatch("*** Begin Manuscript Patch\n@@\n-古い方針\n+新しい方針\n*** End Manuscript Patch");
    installCore(core);
    const view = await mountView();
    deliverDocumentEditRequest("方針を新しくして");
    await settle();

    await marks(view)[1]!.trigger("click");
    await settle();
    expect(core.calls.at(-2)).toEqual({
      command: "document_restore_history",
      args: { request: { relativePath: "documents/plan.md", historyId: "aaaa1111" } },
    });
    expect(editors.latest().body).toBe("# 計画\n\n古い方針\n");
    expect(marks(view).map((m) => m.attributes("aria-current"))).toEqual([undefined, "true"]);
  });
});

describe("in a browser", () => {
  it("keeps documents in browser storage, starting with the sample, and refuses what needs the app", async () => {
    const view = await mountView();
    expect(view.get("#documentSelect").text()).toBe("議事録サンプル");
    expect(editors.latest().body).toMatch(/^\n# 議事録サンプル\n/);
    expect(marks(view)).toHaveLength(0);

    editors.latest().type("# 議事録サンプル\n\n書き換えた\n");
    await view.get("button.button--primary").trigger("click");
    await settle();
    const stored = JSON.parse(localStorage.getItem(STORAGE_KEYS.webDocuments)!);
    expect(stored).toEqual([
      {
        relativePath: "documents/web-welcome.md",
        markdown: expect.stringMatching(/^---\ntitle: "議事録サンプル"\n[^]*---\n\n# 議事録サンプル\n\n書き換えた\n$/),
      },
    ]);

    deliverDocumentEditRequest("要約して");
    await settle();
    expect(errorText(view)).toBe("ドキュメントAI編集はデスクトップアプリ内でのみ利用できます。");
  });
});
