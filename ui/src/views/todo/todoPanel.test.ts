import { flushPromises, mount, type DOMWrapper, type VueWrapper } from "@vue/test-utils";
import { TooltipProvider } from "reka-ui";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { defineComponent, h } from "vue";
import type { StoredTodo } from "../../backend/todoRepository";
import { dispatchPageEvent, PAGE_EVENTS } from "../../events";
import type { TodoItemState } from "../../state/todo";
import { getWorkspaceState, resetWorkspaceState } from "../../state/workspaceState";
import LeftColumn from "../../workspace/LeftColumn.vue";
import TodoBoard from "./TodoBoard.vue";
import { settleTodoWrites } from "./todoActions";
import { deferred, itemState, recordPageEvents, todo } from "./todoTestSupport";

const repository = vi.hoisted(() => ({
  listTodos: vi.fn(),
  insertTodos: vi.fn(),
  renameTodo: vi.fn(),
  saveTodoState: vi.fn(),
}));
vi.mock("../../backend/todoRepository", () => repository);
vi.mock("../../backend/auth", () => ({ onAuthUserChange: () => () => {} }));

const Host = defineComponent({
  render: () => h(TooltipProvider, null, () => [h(LeftColumn), h(TodoBoard)]),
});

const steps = [
  { id: "select-template", title: "テンプレートを選択する" },
  { id: "enter-data", title: "データを入力する" },
  { id: "export", title: "出力する" },
];

let wrapper: VueWrapper | undefined;

/** Mounts the left column and the board over the given stored todos. */
async function mountBoard(rows: StoredTodo[]): Promise<VueWrapper> {
  repository.listTodos.mockResolvedValue(rows);
  wrapper = mount(Host, { attachTo: document.body });
  await flushPromises();
  return wrapper;
}

const row = (id: string, title: string, state: Partial<TodoItemState> = {}, extra = {}): StoredTodo => ({
  todo: todo(id, title, extra),
  state: itemState(state),
});

const lane = (page: VueWrapper, name: string) => page.get(`aside[data-lane="${name}"]`);
const card = (page: VueWrapper, id: string) => page.get(`.todo-card[data-todo-id="${id}"]`);
const titleField = (page: VueWrapper, id: string) => card(page, id).get<HTMLInputElement>("input.todo-card__title");
const laneIds = (page: VueWrapper, name: string) =>
  lane(page, name)
    .findAll(".todo-card[data-todo-id]")
    .map((entry) => entry.attributes("data-todo-id"));
type Scope = Pick<DOMWrapper<Element>, "get" | "find" | "findAll">;
const button = (scope: Scope | VueWrapper, name: string) => scope.get(`button[aria-label="${name}"]`);
const transferButton = (scope: Scope, text: string) =>
  scope.findAll("button.todo-transfer").find((entry) => entry.text() === text)!;
const storedState = (id: string) => getWorkspaceState().todoItemStates[id];

beforeEach(() => {
  resetWorkspaceState();
  localStorage.clear();
  repository.listTodos.mockReset();
  repository.renameTodo.mockReset().mockImplementation(async (id: string, title: string) => row(id, title));
  repository.saveTodoState.mockReset().mockImplementation(async (id: string) => row(id, id));
});

afterEach(async () => {
  wrapper?.unmount();
  wrapper = undefined;
  await settleTodoWrites();
  resetWorkspaceState();
});

describe("lanes", () => {
  it("shows each todo in its lane with the lane's title and count", async () => {
    const page = await mountBoard([
      row("a", "自分で", {}),
      row("b", "AIと", { assignee: "agent" }),
      row("c", "頼んだ", { assignee: "someone" }),
      row("d", "これも自分で", {}),
    ]);
    expect(laneIds(page, "self")).toEqual(["a", "d"]);
    expect(laneIds(page, "agent")).toEqual(["b"]);
    expect(laneIds(page, "someone")).toEqual(["c"]);
    expect(lane(page, "self").get("h2").text()).toBe("自分だけで進める");
    expect(lane(page, "agent").get("h2").text()).toBe("AIと一緒に進める");
    expect(lane(page, "someone").get("h2").text()).toBe("他の人に依頼中");
    expect(lane(page, "self").get(".todo-panel__count").text()).toBe("2");
    expect(page.find('section[aria-label="AI todo lane"] aside[aria-label="Generated todos"]').exists()).toBe(true);
    expect(page.get('section[aria-label="Todo lanes"]').findAll('aside[aria-label="Generated todos"]')).toHaveLength(2);
  });

  it("fills an empty lane with its placeholders, but not while loading", async () => {
    const page = await mountBoard([]);
    for (const name of ["agent", "self", "someone"]) {
      expect(lane(page, name).findAll("[data-placeholder]"), name).toHaveLength(2);
    }
    dispatchPageEvent(PAGE_EVENTS.todoOutputUpdated, {
      todos: [],
      itemStates: {},
      loading: true,
      selectedTodoId: null,
      error: "Todoの整理に失敗しました。",
    });
    await flushPromises();
    expect(lane(page, "self").findAll("[data-placeholder]")).toHaveLength(0);
    // The error line waits for the loading to end.
    expect(lane(page, "agent").find('[role="alert"]').exists()).toBe(false);
  });

  it("offers transfers only in the user's own lane and expanding only in the agent lane", async () => {
    const page = await mountBoard([
      row("a", "自分で"),
      row("b", "AIと", { assignee: "agent" }),
      row("c", "頼んだ", { assignee: "someone" }),
    ]);
    const buttons = (id: string) =>
      card(page, id)
        .findAll("button")
        .map((entry) => entry.text() || entry.attributes("aria-label"));
    expect(buttons("a")).toEqual(["自分でを完了にする", "AIに渡す", "人に渡す"]);
    expect(buttons("b")).toEqual(["AIとを完了にする", "ステップを開く"]);
    expect(buttons("c")).toEqual(["頼んだを完了にする"]);
    expect(card(page, "a").attributes("role")).toBeUndefined();
    expect(card(page, "b").attributes()).toMatchObject({ role: "button", tabindex: "0", "aria-expanded": "false" });
  });

  it("shows the source text and the due hint as the card's tooltip", async () => {
    const page = await mountBoard([
      row("a", "請求書", {}, { sourceText: "A社に請求書を送る", dueHint: "金曜" }),
      row("b", "牛乳", {}, { sourceText: "牛乳" }),
    ]);
    expect(card(page, "a").attributes("title")).toBe("A社に請求書を送る\n期限: 金曜");
    expect(card(page, "a").get(".todo-pill--due").text()).toBe("金曜");
    expect(card(page, "b").attributes("title")).toBe("牛乳");
    expect(card(page, "b").find(".todo-pill").exists()).toBe(false);
  });
});

describe("checkbox and steps", () => {
  it("flips the checkbox, stores it, and keeps it when the store fails", async () => {
    const page = await mountBoard([row("a", "牛乳を買う")]);
    const consoleError = vi.spyOn(console, "error").mockImplementation(() => {});
    const failure = new Error("Failed to fetch");
    repository.saveTodoState.mockRejectedValueOnce(failure);
    const checkbox = button(page, "牛乳を買うを完了にする");
    expect(checkbox.attributes()).toMatchObject({ role: "checkbox", "aria-checked": "false" });

    await checkbox.trigger("click");
    await settleTodoWrites();
    expect(button(page, "牛乳を買うを完了にする").attributes("aria-checked")).toBe("true");
    expect(card(page, "a").classes()).toContain("is-completed");
    expect(storedState("a")?.completed).toBe(true);
    expect(repository.saveTodoState).toHaveBeenCalledWith("a", expect.objectContaining({ completed: true }));
    expect(consoleError).toHaveBeenCalledWith("Todo state sync failed", failure);
  });

  it("stores quick changes of one todo in the order they were made", async () => {
    const page = await mountBoard([row("a", "牛乳を買う")]);
    const first = deferred<StoredTodo>();
    repository.saveTodoState.mockReturnValueOnce(first.promise);
    await button(page, "牛乳を買うを完了にする").trigger("click");
    await button(page, "牛乳を買うを完了にする").trigger("click");
    await flushPromises();
    expect(repository.saveTodoState).toHaveBeenCalledTimes(1);
    first.resolve(row("a", "牛乳を買う"));
    await settleTodoWrites();
    expect(repository.saveTodoState.mock.calls.map(([, state]) => state.completed)).toEqual([true, false]);
  });

  it("marks the first step as current until another one is chosen, and stores the choice", async () => {
    const page = await mountBoard([
      row("a", "請求書を作る", { assignee: "agent", steps: { export: true } }, { executionSteps: steps }),
    ]);
    await button(page, "ステップを開く").trigger("click");
    const list = page.get('ol[aria-label="Todoを達成するためのステップ"]');
    const current = () => list.findAll('li[aria-current="step"]').map((item) => item.attributes("data-step-id"));
    expect(list.findAll("li").map((item) => item.text())).toEqual([
      "1テンプレートを選択する",
      "2データを入力する",
      "3出力する",
    ]);
    expect(current()).toEqual(["select-template"]);

    await list.get('[data-step-id="enter-data"] button').trigger("click");
    expect(current()).toEqual(["enter-data"]);
    expect(list.get('[data-step-id="enter-data"]').classes()).toContain("is-current");
    await settleTodoWrites();
    expect(repository.saveTodoState).toHaveBeenLastCalledWith(
      "a",
      expect.objectContaining({ currentStepId: "enter-data", steps: { export: true } }),
    );
  });
});

describe("expanding", () => {
  const agentRows = () => [
    row("a", "請求書を作る", { assignee: "agent" }, { executionSteps: steps }),
    row("b", "資料を読む", { assignee: "agent" }),
  ];

  const toggles: { name: string; act: (page: VueWrapper) => Promise<unknown> }[] = [
    { name: "the expand button", act: (page) => card(page, "a").get(".todo-card__expand").trigger("click") },
    { name: "a click on the card", act: (page) => card(page, "a").trigger("click") },
    { name: "Enter on the card", act: (page) => card(page, "a").trigger("keydown", { key: "Enter" }) },
    { name: "Space on the card", act: (page) => card(page, "a").trigger("keydown", { key: " " }) },
  ];
  for (const { name, act } of toggles) {
    it(`opens the card and selects the todo with ${name}`, async () => {
      const page = await mountBoard(agentRows());
      const events = recordPageEvents([PAGE_EVENTS.todoSelectionUpdated, PAGE_EVENTS.todoOutputUpdated]);
      await act(page);
      events.stop();
      expect(getWorkspaceState().selectedTodoId).toBe("a");
      expect(storedState("a")?.expanded).toBe(true);
      expect(events.seen.map((event) => event.name)).toEqual([PAGE_EVENTS.todoSelectionUpdated]);
      expect(events.seen[0]?.detail).toMatchObject({ selectedTodoId: "a" });
      // The lane now shows the selected todo alone, with its steps and a way back.
      expect(lane(page, "agent").attributes("data-detail")).toBe("true");
      expect(laneIds(page, "agent")).toEqual(["a"]);
      expect(lane(page, "agent").find("header").exists()).toBe(false);
      expect(page.find('ol[aria-label="Todoを達成するためのステップ"]').exists()).toBe(true);
    });
  }

  const nonToggles: { name: string; act: (page: VueWrapper) => Promise<unknown> }[] = [
    { name: "a click in the title field", act: (page) => titleField(page, "a").trigger("click") },
    { name: "a click on the checkbox", act: (page) => button(page, "請求書を作るを完了にする").trigger("click") },
    { name: "Enter in the title field", act: (page) => titleField(page, "a").trigger("keydown", { key: "Enter" }) },
  ];
  for (const { name, act } of nonToggles) {
    it(`leaves the card closed on ${name}`, async () => {
      const page = await mountBoard(agentRows());
      await act(page);
      expect(getWorkspaceState().selectedTodoId).toBeNull();
      expect(card(page, "a").attributes("aria-expanded")).toBe("false");
    });
  }

  it("goes back to the list from the detail view", async () => {
    const page = await mountBoard(agentRows());
    await card(page, "a").trigger("click");
    const events = recordPageEvents([PAGE_EVENTS.todoSelectionUpdated]);
    await button(lane(page, "agent"), "一覧に戻る").trigger("click");
    events.stop();
    expect(getWorkspaceState().selectedTodoId).toBeNull();
    expect(storedState("a")?.expanded).toBe(false);
    expect(events.seen[0]?.detail).toMatchObject({ selectedTodoId: null });
    expect(laneIds(page, "agent")).toEqual(["a", "b"]);
  });

  it("shows a selected todo of another lane alone in the agent lane", async () => {
    window.__velmoraTranscriptState = {
      ...getWorkspaceState(),
      extractedTodos: [todo("s", "自分の"), todo("g", "AIの")],
      todoItemStates: { s: itemState({ expanded: true }), g: itemState({ assignee: "agent" }) },
      selectedTodoId: "s",
    };
    const page = await mountBoard([row("s", "自分の"), row("g", "AIの", { assignee: "agent" })]);
    expect(laneIds(page, "agent")).toEqual(["s"]);
    expect(card(page, "s").attributes("aria-expanded")).toBe("true");
  });
});

describe("transfers", () => {
  it("hands a todo to the agent: opened, selected, stored and announced", async () => {
    const page = await mountBoard([row("a", "見積書を送る"), row("b", "他の", { assignee: "agent", expanded: true })]);
    const events = recordPageEvents([PAGE_EVENTS.todoOutputUpdated, PAGE_EVENTS.todoSelectionUpdated]);
    await transferButton(card(page, "a"), "AIに渡す").trigger("click");
    events.stop();

    expect(storedState("a")).toMatchObject({ assignee: "agent", expanded: true });
    expect(storedState("b")?.expanded).toBe(false);
    expect(getWorkspaceState().selectedTodoId).toBe("a");
    expect(events.seen.map((event) => event.name)).toEqual([
      PAGE_EVENTS.todoOutputUpdated,
      PAGE_EVENTS.todoSelectionUpdated,
    ]);
    expect(events.seen[0]?.detail).toMatchObject({ selectedTodoId: "a", itemStates: { a: { assignee: "agent" } } });
    expect(laneIds(page, "agent")).toEqual(["a"]);
    expect(laneIds(page, "self")).toEqual([]);
    await settleTodoWrites();
    expect(repository.saveTodoState).toHaveBeenCalledWith("a", expect.objectContaining({ assignee: "agent" }));
  });

  it("hands a todo to someone else without selecting it", async () => {
    const page = await mountBoard([row("a", "レビューを頼む")]);
    await transferButton(card(page, "a"), "人に渡す").trigger("click");
    expect(storedState("a")).toMatchObject({ assignee: "someone", expanded: false });
    expect(getWorkspaceState().selectedTodoId).toBeNull();
    expect(laneIds(page, "someone")).toEqual(["a"]);
    expect(laneIds(page, "self")).toEqual([]);
  });
});

describe("title field", () => {
  const cases: {
    name: string;
    edit: (field: Pick<DOMWrapper<HTMLInputElement>, "setValue" | "trigger">) => Promise<unknown>;
    stored: string | null;
    shown: string;
  }[] = [
    {
      name: "Enter renames to the trimmed title",
      edit: async (field) => {
        await field.setValue(" 牛乳と卵を買う ");
        await field.trigger("keydown", { key: "Enter" });
      },
      stored: "牛乳と卵を買う",
      shown: "牛乳と卵を買う",
    },
    {
      name: "leaving the field renames",
      edit: async (field) => {
        await field.setValue("卵を買う");
        await field.trigger("blur");
      },
      stored: "卵を買う",
      shown: "卵を買う",
    },
    {
      name: "Escape restores the stored title",
      edit: async (field) => {
        await field.setValue("やめた");
        await field.trigger("keydown", { key: "Escape" });
        await field.trigger("blur");
      },
      stored: null,
      shown: "牛乳を買う",
    },
    {
      name: "a blank title restores the stored title",
      edit: async (field) => {
        await field.setValue(" \u3000");
        await field.trigger("keydown", { key: "Enter" });
      },
      stored: null,
      shown: "牛乳を買う",
    },
    {
      name: "an unchanged title stores nothing",
      edit: async (field) => {
        await field.setValue(" 牛乳を買う");
        await field.trigger("blur");
      },
      stored: null,
      shown: "牛乳を買う",
    },
    {
      name: "Enter while composing does not rename",
      edit: async (field) => {
        await field.setValue("ぎゅうにゅう");
        await field.trigger("keydown", { key: "Enter", isComposing: true });
      },
      stored: null,
      shown: "ぎゅうにゅう",
    },
  ];
  for (const { name, edit, stored, shown } of cases) {
    it(name, async () => {
      const page = await mountBoard([row("a", "牛乳を買う")]);
      await edit(titleField(page, "a"));
      await flushPromises();
      expect(titleField(page, "a").element.value).toBe(shown);
      if (stored === null) {
        expect(repository.renameTodo).not.toHaveBeenCalled();
        expect(getWorkspaceState().extractedTodos[0]?.title).toBe("牛乳を買う");
      } else {
        expect(repository.renameTodo).toHaveBeenCalledWith("a", stored);
        expect(getWorkspaceState().extractedTodos[0]?.title).toBe(stored);
      }
    });
  }

  it("numbers a title that another todo has: ' 2', then ' 3'", async () => {
    const page = await mountBoard([
      row("a", "報告書"),
      row("x", "下書き"),
      row("y", "メモ", {}, { sourceText: "会議のメモを取る" }),
    ]);
    const events = recordPageEvents([PAGE_EVENTS.todoOutputUpdated, PAGE_EVENTS.todoSelectionUpdated]);
    await titleField(page, "x").setValue("報告書");
    await titleField(page, "x").trigger("keydown", { key: "Enter" });
    await titleField(page, "y").setValue(" 報告書 ");
    await titleField(page, "y").trigger("blur");
    await flushPromises();
    events.stop();

    expect(repository.renameTodo.mock.calls).toEqual([
      ["x", "報告書 2"],
      ["y", "報告書 3"],
    ]);
    expect(titleField(page, "x").element.value).toBe("報告書 2");
    expect(titleField(page, "y").element.value).toBe("報告書 3");
    const todos = getWorkspaceState().extractedTodos;
    // The source text follows the title only where it was the title.
    expect(todos.map((entry) => [entry.title, entry.sourceText])).toEqual([
      ["報告書", "報告書"],
      ["報告書 2", "報告書 2"],
      ["報告書 3", "会議のメモを取る"],
    ]);
    expect(events.seen.map((event) => event.name)).toEqual([
      PAGE_EVENTS.todoOutputUpdated,
      PAGE_EVENTS.todoSelectionUpdated,
      PAGE_EVENTS.todoOutputUpdated,
      PAGE_EVENTS.todoSelectionUpdated,
    ]);
    expect(page.find('button[aria-label="報告書 2を完了にする"]').exists()).toBe(true);
  });

  it("keeps the new title when storing it fails", async () => {
    const page = await mountBoard([row("a", "牛乳を買う")]);
    const consoleError = vi.spyOn(console, "error").mockImplementation(() => {});
    const failure = new Error("JWT expired");
    repository.renameTodo.mockRejectedValueOnce(failure);
    await titleField(page, "a").setValue("卵を買う");
    await titleField(page, "a").trigger("keydown", { key: "Enter" });
    await settleTodoWrites();
    expect(titleField(page, "a").element.value).toBe("卵を買う");
    expect(getWorkspaceState().extractedTodos[0]?.title).toBe("卵を買う");
    expect(consoleError).toHaveBeenCalledWith("Todo title sync failed", failure);
  });
});
