import { flushPromises, mount, type VueWrapper } from "@vue/test-utils";
import { TooltipProvider } from "reka-ui";
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { defineComponent, h, nextTick } from "vue";
import { getWorkspaceState, resetWorkspaceState } from "../state/workspaceState";
import type { Todo } from "../state/todo";
import WorkspacePage from "./WorkspacePage.vue";

const attachWorkspace = vi.fn(() => {});
vi.mock("../voice/velmora", () => ({ attachWorkspace: () => attachWorkspace() }));
// The prompt card loads the board on mount: here that load never answers, so
// the page works from the workspace state each test sets up.
vi.mock("../backend/todoRepository", () => ({ listTodos: () => new Promise(() => {}) }));
// The document view's editor is tried in the app itself; here a stand-in keeps the page light.
vi.mock("../views/document/markdownEditor", () => ({
  createMarkdownEditor: async () => ({ getMarkdown: () => "", markSaved: () => {}, destroy: async () => {} }),
}));

// The views load their code the first time their tab shows. Loading it once
// before the tests, without a time limit that a busy machine could exceed,
// leaves the tests to wait only for rendering.
beforeAll(async () => {
  await Promise.all([
    import("../views/mail/MailInbox.vue"),
    import("../views/document/DocumentView.vue"),
    import("../views/calendar/CalendarView.vue"),
    import("../views/artifact/ArtifactView.vue"),
  ]);
}, 0);

const Host = defineComponent({ render: () => h(TooltipProvider, null, () => h(WorkspacePage)) });

const todo = (id: string, title: string): Todo => ({
  id,
  title,
  sourceText: title,
  dueHint: null,
  agentAssistScore: 50,
  artifactKind: "none",
  executionSteps: [],
});

let wrapper: VueWrapper | undefined;

async function mountPage(): Promise<VueWrapper> {
  wrapper = mount(Host, { attachTo: document.body });
  await flushPromises();
  return wrapper;
}

const railButton = (page: VueWrapper, label: string) =>
  page.get(`nav[aria-label="Workspace navigation"] button[aria-label="${label}"]`);
const activeRail = (page: VueWrapper) => page.find(".workspace-rail__button.is-active").attributes("aria-label");
const tab = (page: VueWrapper, text: string) =>
  page.findAll('[role="tab"]').find((candidate) => candidate.text().trim() === text)!;
const bodyModes = () =>
  ["todo-board-mode", "right-workspace-mode", "mail-inbox-mode"].filter((name) =>
    document.body.classList.contains(name),
  );

beforeEach(() => {
  resetWorkspaceState();
  localStorage.clear();
  attachWorkspace.mockReset();
  window.history.replaceState(null, "", "/");
});

afterEach(() => {
  wrapper?.unmount();
  wrapper = undefined;
  delete window.__VELMORA_SHELL__;
  resetWorkspaceState();
});

describe("workspace page", () => {
  it("lays out the shell with the element ids the views rely on", async () => {
    const page = await mountPage();
    expect(page.find("main#transcriptPanel.transcript-panel").exists()).toBe(true);
    expect(page.find("#windowDragRegion").exists()).toBe(true);
    expect(page.find("section#settingsPanel").attributes("aria-hidden")).toBe("true");
    expect(page.find('section[aria-label="Transcript and Todo"] aside[aria-label="Right workspace"]').exists()).toBe(
      true,
    );
    expect(
      page.findAll('nav[aria-label="Workspace navigation"] button').map((b) => b.attributes("aria-label")),
    ).toEqual(["Todo一覧", "メール一覧", "成果物", "カレンダー", "ドキュメント"]);
    expect(page.find('button[aria-label="Todoを追加"]').text()).toContain("Todo");
    expect(document.body.dataset.window).toBe("transcript");
  });

  it("starts on the board without a selection", async () => {
    const page = await mountPage();
    expect(activeRail(page)).toBe("Todo一覧");
    expect(page.find('[aria-label="Todo lanes"]').exists()).toBe(true);
    expect(bodyModes()).toEqual(["todo-board-mode"]);
  });

  it("starts on the stored tab with the selected todo's title when a todo is selected", async () => {
    window.__velmoraTranscriptState = {
      ...getWorkspaceState(),
      extractedTodos: [todo("t1", "見積書を送る")],
      selectedTodoId: "t1",
      activeRightTab: "artifact",
    };
    const page = await mountPage();
    expect(activeRail(page)).toBe("成果物");
    expect(page.find(".workspace-toolbar__title").text()).toBe("見積書を送る");
    expect(page.find('[aria-label="Todo lanes"]').exists()).toBe(false);
    expect(tab(page, "成果物").attributes("aria-selected")).toBe("true");
    expect(bodyModes()).toEqual(["right-workspace-mode"]);
  });

  it("opens the tabs from the rail, keeps the inbox, rebuilds the document view and goes back", async () => {
    const page = await mountPage();

    await railButton(page, "メール一覧").trigger("click");
    expect(activeRail(page)).toBe("メール一覧");
    expect(page.get('[role="tablist"]').attributes("aria-label")).toBe("Right workspace views");
    expect(page.findAll('[role="tab"]').map((t) => t.text().trim())).toEqual([
      "Todo一覧",
      "メール一覧",
      "成果物",
      "カレンダー",
      "ドキュメント",
    ]);
    expect(bodyModes()).toEqual(["right-workspace-mode", "mail-inbox-mode"]);
    expect(getWorkspaceState()).toMatchObject({ activeRightTab: "inbox", inputFocusMode: "mail_compose" });
    // The inbox's code loads the first time its tab shows.
    const inbox = (await vi.waitFor(() => page.get(".mail-inbox"), { timeout: 10_000 })).element;

    await tab(page, "ドキュメント").trigger("mousedown");
    // So does the document view's.
    await vi.waitFor(() => page.get(".document-view"), { timeout: 10_000 });
    expect(activeRail(page)).toBe("ドキュメント");
    expect(getWorkspaceState().inputFocusMode).toBe("document_edit");
    expect(bodyModes()).toEqual(["right-workspace-mode"]);

    await tab(page, "カレンダー").trigger("mousedown");
    expect(page.find(".document-view").exists()).toBe(false);
    expect(page.get(".mail-inbox").element).toBe(inbox);

    await tab(page, "Todo一覧").trigger("mousedown");
    expect(page.find('[aria-label="Todo lanes"]').exists()).toBe(true);
    expect(activeRail(page)).toBe("Todo一覧");
    expect(getWorkspaceState().activeRightTab).toBe("calendar");
    expect(bodyModes()).toEqual(["todo-board-mode"]);
  });

  it("deselects and focuses the prompt from the rail's todo button", async () => {
    window.__velmoraTranscriptState = {
      ...getWorkspaceState(),
      extractedTodos: [todo("t1", "見積書を送る")],
      todoItemStates: { t1: { completed: false, assignee: "self", expanded: true } },
      selectedTodoId: "t1",
      inputFocusMode: "mail_compose",
    };
    const page = await mountPage();

    await railButton(page, "Todo一覧").trigger("click");
    expect(getWorkspaceState()).toMatchObject({ selectedTodoId: null, inputFocusMode: "todo_create" });
    expect(getWorkspaceState().todoItemStates.t1?.expanded).toBe(false);
    expect(page.find(".workspace-toolbar__title").exists()).toBe(false);
    expect(page.find('[aria-label="Todo lanes"]').exists()).toBe(true);
    expect(document.activeElement?.id).toBe("todoInput");
  });

  it("focuses the prompt from the add button without deselecting", async () => {
    window.__velmoraTranscriptState = {
      ...getWorkspaceState(),
      extractedTodos: [todo("t1", "見積書を送る")],
      selectedTodoId: "t1",
    };
    const page = await mountPage();
    await page.get('.workspace-toolbar button[aria-label="Todoを追加"]').trigger("click");
    expect(getWorkspaceState().selectedTodoId).toBe("t1");
    expect(document.activeElement?.id).toBe("todoInput");
  });

  it("removes its body classes when it unmounts", async () => {
    const page = await mountPage();
    page.unmount();
    wrapper = undefined;
    expect(bodyModes()).toEqual([]);
  });

  it("opens the settings panel on the next frame for settings=integrations", async () => {
    window.history.replaceState(null, "", "/?settings=integrations");
    const page = await mountPage();
    await new Promise((resolve) => requestAnimationFrame(resolve));
    await nextTick();
    expect(page.get("#settingsPanel").classes()).toContain("open");
    expect(page.get("#transcriptPanel").classes()).toContain("settings-open");
  });

  const voiceCases: { name: string; shell: unknown; calls: number }[] = [
    {
      name: "tells the voice module the workspace has rendered when the shell's metadata is present",
      shell: { metadata: { currentWindow: {} } },
      calls: 1,
    },
    { name: "leaves the voice module alone in a browser", shell: undefined, calls: 0 },
  ];
  for (const { name, shell, calls } of voiceCases) {
    it(name, async () => {
      if (shell) (window as unknown as Record<string, unknown>).__VELMORA_SHELL__ = shell;
      await mountPage();
      await vi.waitFor(() => expect(attachWorkspace).toHaveBeenCalledTimes(calls));
    });
  }

  it("logs a voice module that could not take the workspace and stays usable", async () => {
    (window as unknown as Record<string, unknown>).__VELMORA_SHELL__ = { metadata: { currentWindow: {} } };
    attachWorkspace.mockImplementationOnce(() => {
      throw new Error("no session");
    });
    const consoleError = vi.spyOn(console, "error").mockImplementation(() => {});
    const page = await mountPage();
    await vi.waitFor(() =>
      expect(consoleError).toHaveBeenCalledWith("Velmora workspace set-up failed", expect.any(Error)),
    );
    await railButton(page, "カレンダー").trigger("click");
    expect(activeRail(page)).toBe("カレンダー");
  });
});
