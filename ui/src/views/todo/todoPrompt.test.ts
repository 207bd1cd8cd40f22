import { flushPromises, mount, type VueWrapper } from "@vue/test-utils";
import { TooltipProvider } from "reka-ui";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { defineComponent, h } from "vue";
import type { TodoDraft } from "../../backend/todoRepository";
import { dispatchPageEvent, PAGE_EVENTS } from "../../events";
import { getTodoExtractionError, getTodoExtractionLoading } from "../../state/extractionStatus";
import { getWorkspaceState, resetWorkspaceState } from "../../state/workspaceState";
import LeftColumn from "../../workspace/LeftColumn.vue";
import TodoBoard from "./TodoBoard.vue";
import {
  deferred,
  draft,
  installCore,
  itemState,
  recordPageEvents,
  removeCore,
  storedRows,
  todo,
  type Deferred,
} from "./todoTestSupport";

const repository = vi.hoisted(() => ({
  listTodos: vi.fn(),
  insertTodos: vi.fn(),
  renameTodo: vi.fn(),
  saveTodoState: vi.fn(),
}));
vi.mock("../../backend/todoRepository", () => repository);

const auth = vi.hoisted(() => ({
  handlers: new Set<(user: unknown, event?: string) => void>(),
  session: { user: { id: "user" } } as unknown,
}));
vi.mock("../../backend/auth", () => ({
  onAuthUserChange: (handler: (user: unknown, event?: string) => void) => {
    auth.handlers.add(handler);
    return () => auth.handlers.delete(handler);
  },
  ensureSession: () => Promise.resolve(auth.session),
}));

const Host = defineComponent({
  render: () => h(TooltipProvider, null, () => [h(LeftColumn), h(TodoBoard)]),
});

let wrapper: VueWrapper | undefined;
let invoke: ReturnType<typeof vi.fn<(command: string, args?: Record<string, unknown>) => Promise<unknown>>>;

async function mountCard(): Promise<VueWrapper> {
  wrapper = mount(Host, { attachTo: document.body });
  await flushPromises();
  return wrapper;
}

const textArea = (page: VueWrapper) => page.get<HTMLTextAreaElement>("#todoInput");
const laneTitles = (page: VueWrapper, lane: string) =>
  page
    .findAll<HTMLInputElement>(`aside[data-lane="${lane}"] .todo-card[data-todo-id] input.todo-card__title`)
    .map((input) => input.element.value);
const agentError = (page: VueWrapper) => page.find('aside[data-lane="agent"] [role="alert"]');

async function type(page: VueWrapper, text: string): Promise<void> {
  await textArea(page).setValue(text);
}

async function submitWithShortcut(page: VueWrapper): Promise<void> {
  await textArea(page).trigger("keydown", { key: "Enter", ctrlKey: true });
  await flushPromises();
}

function speak(text: string, isFinal = true): void {
  dispatchPageEvent(PAGE_EVENTS.speechText, { text, isFinal });
}

beforeEach(() => {
  resetWorkspaceState();
  localStorage.clear();
  auth.session = { user: { id: "user" } };
  repository.listTodos.mockReset().mockResolvedValue([]);
  repository.insertTodos.mockReset().mockImplementation(async (drafts: TodoDraft[]) => storedRows(drafts));
  repository.saveTodoState
    .mockReset()
    .mockImplementation(async (id: string) => ({ todo: todo(id, id), state: itemState() }));
  repository.renameTodo.mockReset();
  invoke = vi.fn(async () => [draft("請求書を作る")]);
  installCore(invoke);
  vi.spyOn(console, "warn").mockImplementation(() => {});
});

afterEach(() => {
  wrapper?.unmount();
  wrapper = undefined;
  removeCore();
  resetWorkspaceState();
});

describe("typed todos", () => {
  it("stores one app todo per non-blank line, trimmed, and shows them in the user's own lane", async () => {
    const page = await mountCard();
    await type(page, "a\n\r\n b \n");
    await submitWithShortcut(page);

    expect(repository.insertTodos).toHaveBeenCalledTimes(1);
    expect(repository.insertTodos).toHaveBeenCalledWith(
      [
        { title: "a", sourceText: "a", dueHint: null, agentAssistScore: 0, artifactKind: "none", executionSteps: [] },
        { title: "b", sourceText: "b", dueHint: null, agentAssistScore: 0, artifactKind: "none", executionSteps: [] },
      ],
      "app",
    );
    expect(laneTitles(page, "self")).toEqual(["a", "b"]);
    expect(textArea(page).element.value).toBe("");
    expect(getWorkspaceState().todoText).toBe("");
    expect(invoke).not.toHaveBeenCalled();
  });

  it("appends typed todos to the list that is shown", async () => {
    repository.listTodos.mockResolvedValue([{ todo: todo("old", "前からある"), state: itemState() }]);
    const page = await mountCard();
    await type(page, "新しい");
    await submitWithShortcut(page);
    expect(laneTitles(page, "self")).toEqual(["前からある", "新しい"]);
  });

  it("keeps the text in the card and in the workspace state when storing fails", async () => {
    repository.insertTodos.mockRejectedValue(new TypeError("Failed to fetch"));
    const page = await mountCard();
    await type(page, "牛乳を買う\n卵を買う");
    await submitWithShortcut(page);

    expect(textArea(page).element.value).toBe("牛乳を買う\n卵を買う");
    expect(getWorkspaceState().todoText).toBe("牛乳を買う\n卵を買う");
    expect(agentError(page).text()).toBe("Todoの保存に失敗しました。");
    expect(laneTitles(page, "self")).toEqual([]);
  });

  it("puts failed text back ahead of what was typed while it was being stored", async () => {
    const pending = deferred<never>();
    repository.insertTodos.mockReturnValue(pending.promise);
    const page = await mountCard();
    await type(page, "一行目");
    await submitWithShortcut(page);
    expect(textArea(page).element.value).toBe("");
    await type(page, "二行目");
    pending.reject(new Error("ログインが必要です"));
    await flushPromises();
    expect(textArea(page).element.value).toBe("一行目\n二行目");
    expect(agentError(page).text()).toBe("Todoを保存するにはログインが必要です。");
  });

  it("restores the text typed before a reload into the card", async () => {
    window.__velmoraTranscriptState = { ...getWorkspaceState(), todoText: "書きかけ" };
    const page = await mountCard();
    expect(textArea(page).element.value).toBe("書きかけ");
    expect(page.get('button[aria-label="Todoを追加"]').attributes("disabled")).toBeUndefined();
  });
});

describe("submit keys", () => {
  type KeyInit = Record<string, unknown>;
  const cases: { name: string; init: KeyInit; keymap?: "shift-enter-submit"; composing?: boolean; submits: boolean }[] =
    [
      { name: "Enter", init: { key: "Enter" }, submits: true },
      { name: "Shift+Enter", init: { key: "Enter", shiftKey: true }, submits: false },
      { name: "Alt+Enter", init: { key: "Enter", altKey: true }, submits: false },
      { name: "Ctrl+Enter", init: { key: "Enter", ctrlKey: true }, submits: true },
      { name: "Cmd+Enter", init: { key: "Enter", metaKey: true }, submits: true },
      { name: "Ctrl+s", init: { key: "s", ctrlKey: true }, submits: true },
      { name: "Cmd+S", init: { key: "S", metaKey: true, shiftKey: true }, submits: true },
      { name: "plain s", init: { key: "s" }, submits: false },
      { name: "Enter that the event marks as composing", init: { key: "Enter", isComposing: true }, submits: false },
      { name: "Enter with key code 229", init: { key: "Enter", keyCode: 229 }, submits: false },
      {
        name: "Ctrl+Enter during a composition",
        init: { key: "Enter", ctrlKey: true },
        composing: true,
        submits: false,
      },
      { name: "Enter under shift-enter-submit", init: { key: "Enter" }, keymap: "shift-enter-submit", submits: false },
      {
        name: "Shift+Enter under shift-enter-submit",
        init: { key: "Enter", shiftKey: true },
        keymap: "shift-enter-submit",
        submits: true,
      },
    ];
  for (const { name, init, keymap, composing, submits } of cases) {
    it(`${submits ? "submits" : "does not submit"} on ${name}`, async () => {
      const page = await mountCard();
      if (keymap) dispatchPageEvent(PAGE_EVENTS.inputSubmitKeymapChanged, { value: keymap });
      await type(page, "買い物");
      if (composing) await textArea(page).trigger("compositionstart");
      await textArea(page).trigger("keydown", init);
      await flushPromises();
      expect(repository.insertTodos).toHaveBeenCalledTimes(submits ? 1 : 0);
    });
  }

  it("ignores the Enter that ends a composition, and submits on the next one", async () => {
    const page = await mountCard();
    await type(page, "かいもの");
    await textArea(page).trigger("compositionstart");
    await textArea(page).trigger("compositionend");
    await textArea(page).trigger("keydown", { key: "Enter" });
    expect(repository.insertTodos).not.toHaveBeenCalled();
    await new Promise((resolve) => setTimeout(resolve, 0));
    await textArea(page).trigger("keydown", { key: "Enter" });
    await flushPromises();
    expect(repository.insertTodos).toHaveBeenCalledTimes(1);
  });

  it("ignores a blank text", async () => {
    const page = await mountCard();
    await type(page, " \n\u3000");
    await submitWithShortcut(page);
    expect(repository.insertTodos).not.toHaveBeenCalled();
    expect(page.get('button[aria-label="Todoを追加"]').attributes("disabled")).toBeDefined();
  });
});

describe("document edit mode", () => {
  it("does nothing for a blank text", async () => {
    const page = await mountCard();
    dispatchPageEvent(PAGE_EVENTS.inputFocusModeUpdated, { mode: "document_edit" });
    await type(page, "  \n ");
    const events = recordPageEvents([
      PAGE_EVENTS.rightTab,
      PAGE_EVENTS.documentEditRequest,
      PAGE_EVENTS.todoOutputUpdated,
    ]);
    await submitWithShortcut(page);
    await new Promise((resolve) => setTimeout(resolve, 0));
    events.stop();
    expect(events.seen).toEqual([]);
    expect(textArea(page).element.value).toBe("  \n ");
    expect(repository.insertTodos).not.toHaveBeenCalled();
  });

  it("opens the document tab, then sends the text as an instruction and empties the card", async () => {
    window.__velmoraTranscriptState = {
      ...getWorkspaceState(),
      documentSelections: [
        {
          id: "s",
          documentTitle: "議事録",
          relativePath: "minutes.md",
          blockId: "b1",
          headingPath: "決定",
          markdown: "x",
        },
      ],
    };
    const page = await mountCard();
    dispatchPageEvent(PAGE_EVENTS.inputFocusModeUpdated, { mode: "document_edit" });
    await flushPromises();
    expect(page.get(".prompt-card__submit").attributes("aria-label")).toBe("文書を編集");

    await type(page, " 見出しを短くして ");
    const events = recordPageEvents([PAGE_EVENTS.rightTab, PAGE_EVENTS.documentEditRequest]);
    // The instruction waits one tick, until the document tab has had its turn.
    await textArea(page).trigger("keydown", { key: "Enter", ctrlKey: true });
    expect(events.seen).toEqual([{ name: PAGE_EVENTS.rightTab, detail: { tab: "document" } }]);
    await new Promise((resolve) => setTimeout(resolve, 0));
    events.stop();
    expect(events.seen[1]).toEqual({
      name: PAGE_EVENTS.documentEditRequest,
      detail: { instruction: "見出しを短くして" },
    });
    expect(textArea(page).element.value).toBe("");
    expect(getWorkspaceState()).toMatchObject({
      todoText: "",
      inputFocusMode: "document_edit",
      documentSelections: [],
    });
    expect(repository.insertTodos).not.toHaveBeenCalled();
  });

  it("returns to todo mode and takes the focus when asked to", async () => {
    const page = await mountCard();
    dispatchPageEvent(PAGE_EVENTS.inputFocusModeUpdated, { mode: "document_edit" });
    dispatchPageEvent(PAGE_EVENTS.focusTodoInput);
    await flushPromises();
    expect(document.activeElement).toBe(textArea(page).element);
    expect(page.get(".prompt-card__submit").attributes("aria-label")).toBe("Todoを追加");
    expect(getWorkspaceState().inputFocusMode).toBe("todo_create");
  });
});

describe("voice text", () => {
  it("shows interim text on its own line and adds final text to the committed text", async () => {
    const page = await mountCard();
    await type(page, "メモ");
    speak("明日の", false);
    await flushPromises();
    expect(textArea(page).element.value).toBe("メモ\n明日の");
    speak("   ", false);
    await flushPromises();
    expect(textArea(page).element.value).toBe("メモ");
    speak(" 明日の会議 ");
    await flushPromises();
    expect(textArea(page).element.value).toBe("メモ\n明日の会議");
    expect(invoke).toHaveBeenCalledWith("extract_todos", { text: "メモ\n明日の会議" });
  });

  it("ignores a blank final text", async () => {
    await mountCard();
    speak(" \u3000 ");
    await flushPromises();
    expect(invoke).not.toHaveBeenCalled();
  });

  it("extracts, stores the drafts as speech todos and shows exactly those", async () => {
    repository.listTodos.mockResolvedValue([{ todo: todo("old", "前からある"), state: itemState() }]);
    const steps = [
      { id: "select-template", title: "テンプレートを選択する" },
      { id: "export", title: "出力する" },
    ];
    invoke.mockResolvedValue([
      draft("請求書を作る", { dueHint: "金曜まで", artifactKind: "invoice", executionSteps: steps }),
      { title: "  " },
    ]);
    const page = await mountCard();
    speak("金曜までに請求書");
    await flushPromises();

    expect(repository.insertTodos).toHaveBeenCalledWith(
      [draft("請求書を作る", { dueHint: "金曜まで", artifactKind: "invoice", executionSteps: steps })],
      "speech",
    );
    expect(laneTitles(page, "self")).toEqual(["請求書を作る"]);
    expect(page.get('aside[data-lane="self"] .todo-pill--due').text()).toBe("金曜まで");
    expect(getTodoExtractionLoading()).toBe(false);
  });

  it("does not extract a final text that equals the last extracted text", async () => {
    const page = await mountCard();
    speak("牛乳を買う");
    await flushPromises();
    await type(page, "");
    speak("牛乳を買う");
    await flushPromises();
    expect(invoke).toHaveBeenCalledTimes(1);

    speak("卵も");
    await flushPromises();
    expect(invoke).toHaveBeenCalledTimes(2);
    expect(invoke).toHaveBeenLastCalledWith("extract_todos", { text: "牛乳を買う\n卵も" });
  });

  const orders = [
    { name: "the newer answers first", order: [1, 0] },
    { name: "the older answers first", order: [0, 1] },
  ];
  for (const { name, order } of orders) {
    it(`shows only the newest of two overlapping extractions when ${name}`, async () => {
      const answers: Deferred<unknown>[] = [deferred(), deferred()];
      let call = 0;
      invoke.mockImplementation(() => answers[call++]!.promise);
      const page = await mountCard();

      speak("牛乳を買う");
      speak("部屋を片付ける");
      await flushPromises();
      expect(invoke.mock.calls.map((args) => args[1])).toEqual([
        { text: "牛乳を買う" },
        { text: "牛乳を買う\n部屋を片付ける" },
      ]);
      expect(page.get(".prompt-card").attributes("aria-busy")).toBe("true");

      const drafts = [[draft("古い結果")], [draft("牛乳を買う"), draft("部屋を片付ける")]];
      for (const index of order) {
        answers[index]!.resolve(drafts[index]);
        await flushPromises();
      }

      expect(repository.insertTodos).toHaveBeenCalledTimes(1);
      expect(repository.insertTodos).toHaveBeenCalledWith(drafts[1], "speech");
      expect(laneTitles(page, "self")).toEqual(["牛乳を買う", "部屋を片付ける"]);
      expect(page.get(".prompt-card").attributes("aria-busy")).toBe("false");
      expect(getTodoExtractionLoading()).toBe(false);
    });
  }

  const failures = [
    { name: "the core fails", setup: () => invoke.mockRejectedValue("extract_todos task failed: cancelled") },
    { name: "the core is not there", setup: () => removeCore() },
    { name: "the core answers something that is not a list", setup: () => invoke.mockResolvedValue({ todos: [] }) },
    {
      name: "storing the drafts fails",
      setup: () => repository.insertTodos.mockRejectedValue(new Error("JWT expired")),
    },
  ];
  for (const { name, setup } of failures) {
    it(`shows the extraction failure in the agent lane and empties the list when ${name}`, async () => {
      repository.listTodos.mockResolvedValue([{ todo: todo("old", "前からある"), state: itemState() }]);
      setup();
      const page = await mountCard();
      speak("明日歯医者に電話する");
      await flushPromises();

      expect(agentError(page).text()).toBe("Todoの整理に失敗しました。");
      expect(getTodoExtractionError()).toBe("Todoの整理に失敗しました。");
      expect(laneTitles(page, "self")).toEqual([]);
      expect(page.findAll('aside[data-lane="self"] [data-placeholder]')).toHaveLength(2);
      expect(textArea(page).element.value).toBe("明日歯医者に電話する");
      expect(getWorkspaceState().todoText).toBe("明日歯医者に電話する");
    });
  }
});

describe("loading the board", () => {
  it("loads on mount and again whenever a user signs in", async () => {
    repository.listTodos.mockResolvedValue([
      { todo: todo("a", "自分の"), state: itemState() },
      { todo: todo("b", "AIの"), state: itemState({ assignee: "agent" }) },
      { todo: todo("c", "頼んだ"), state: itemState({ assignee: "someone", completed: true }) },
    ]);
    const page = await mountCard();
    expect(laneTitles(page, "self")).toEqual(["自分の"]);
    expect(laneTitles(page, "agent")).toEqual(["AIの"]);
    expect(laneTitles(page, "someone")).toEqual(["頼んだ"]);
    expect(page.get('[data-todo-id="c"] [role="checkbox"]').attributes("aria-checked")).toBe("true");

    repository.listTodos.mockResolvedValue([{ todo: todo("d", "別のユーザー"), state: itemState() }]);
    for (const handler of auth.handlers) handler(null);
    await flushPromises();
    expect(repository.listTodos).toHaveBeenCalledTimes(1);
    for (const handler of auth.handlers) handler({ id: "user-2" });
    await flushPromises();
    expect(repository.listTodos).toHaveBeenCalledTimes(2);
    expect(laneTitles(page, "self")).toEqual(["別のユーザー"]);
    expect(laneTitles(page, "agent")).toEqual([]);
  });

  it("keeps the stored list and shows why when the load fails", async () => {
    window.__velmoraTranscriptState = {
      ...getWorkspaceState(),
      extractedTodos: [todo("kept", "保存済み")],
      todoItemStates: { kept: itemState({ assignee: "agent" }) },
    };
    repository.listTodos.mockRejectedValue(new Error("Supabase未設定"));
    const page = await mountCard();
    expect(laneTitles(page, "agent")).toEqual(["保存済み"]);
    expect(agentError(page).text()).toBe("Todoを保存するにはSupabase設定が必要です。");
  });

  it("signed out, a refused load asks to sign in and forgets the previous account's todos", async () => {
    auth.session = null;
    window.__velmoraTranscriptState = {
      ...getWorkspaceState(),
      extractedTodos: [todo("theirs", "前のアカウント")],
      todoItemStates: { theirs: itemState() },
      selectedTodoId: "theirs",
    };
    repository.listTodos.mockRejectedValue({ message: "permission denied for table todos", code: "42501" });
    const page = await mountCard();
    expect(laneTitles(page, "self")).toEqual([]);
    expect(agentError(page).text()).toBe("Todoを保存するにはログインが必要です。");
    const stored = JSON.parse(localStorage.getItem("velmora:workspace-state:v1") ?? "{}");
    expect(stored.extractedTodos).toEqual([]);
    expect(stored.selectedTodoId).toBeNull();
  });

  it("a sign-out empties the board and the stored state at once", async () => {
    repository.listTodos.mockResolvedValue([{ todo: todo("mine", "自分の"), state: itemState() }]);
    const page = await mountCard();
    expect(laneTitles(page, "self")).toEqual(["自分の"]);
    for (const handler of auth.handlers) handler(null, "SIGNED_OUT");
    await flushPromises();
    expect(laneTitles(page, "self")).toEqual([]);
    expect(JSON.parse(localStorage.getItem("velmora:workspace-state:v1") ?? "{}").extractedTodos).toEqual([]);
  });

  it("applies only the newest of two loads", async () => {
    const first = deferred<unknown>();
    repository.listTodos.mockReturnValueOnce(first.promise);
    const page = await mountCard();
    repository.listTodos.mockResolvedValueOnce([{ todo: todo("new", "サインイン後"), state: itemState() }]);
    for (const handler of auth.handlers) handler({ id: "user" });
    await flushPromises();
    first.resolve([]);
    await flushPromises();
    expect(laneTitles(page, "self")).toEqual(["サインイン後"]);
  });

  it("stops listening to sign-ins when it unmounts", async () => {
    const page = await mountCard();
    expect(auth.handlers.size).toBe(1);
    page.unmount();
    wrapper = undefined;
    expect(auth.handlers.size).toBe(0);
  });
});
