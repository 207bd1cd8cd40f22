import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { STORAGE_KEYS } from "../storageKeys";
import {
  defaultWorkspaceState,
  getWorkspaceState,
  normalizeWorkspaceState,
  resetWorkspaceState,
  saveWorkspaceState,
  type WorkspaceState,
  flushWorkspaceState,
} from "./workspaceState";

const todo = (id: string, title = `todo ${id}`) => ({ id, title, sourceText: title });
const selection = (id: string) => ({
  id,
  documentTitle: "議事録",
  relativePath: "documents/minutes.md",
  blockId: `block-${id}`,
  headingPath: "決定事項",
  markdown: "- item",
});

describe("normalizeWorkspaceState", () => {
  const cases: { name: string; input: unknown; check: (state: WorkspaceState) => void }[] = [
    {
      name: "two expanded states keep the selected one",
      input: {
        extractedTodos: [todo("a"), todo("b"), todo("c")],
        selectedTodoId: "b",
        todoItemStates: { a: { expanded: true }, b: { expanded: true }, c: { expanded: false } },
      },
      check: (s) => expect([s.todoItemStates.a?.expanded, s.todoItemStates.b?.expanded]).toEqual([false, true]),
    },
    {
      name: "two expanded states keep the first when the selected one is not expanded",
      input: {
        extractedTodos: [todo("a"), todo("b"), todo("c")],
        selectedTodoId: "c",
        todoItemStates: { a: { expanded: true }, b: { expanded: true }, c: { expanded: false } },
      },
      check: (s) =>
        expect([s.todoItemStates.a?.expanded, s.todoItemStates.b?.expanded, s.todoItemStates.c?.expanded]).toEqual([
          true,
          false,
          false,
        ]),
    },
    {
      name: "a stale selection does not keep its expanded state over the first one",
      input: {
        extractedTodos: [todo("a"), todo("b")],
        selectedTodoId: "gone",
        todoItemStates: { gone: { expanded: true }, b: { expanded: true }, a: { expanded: true } },
      },
      check: (s) => {
        expect(s.todoItemStates).toEqual({
          b: { completed: false, assignee: "self", expanded: true },
          a: { completed: false, assignee: "self", expanded: false },
        });
      },
    },
    {
      name: "a selected id naming no stored todo becomes null",
      input: { extractedTodos: [todo("a")], selectedTodoId: "missing" },
      check: (s) => expect(s.selectedTodoId).toBeNull(),
    },
    {
      name: "a selected id naming a stored todo is kept",
      input: { extractedTodos: [todo("a")], selectedTodoId: "a" },
      check: (s) => expect(s.selectedTodoId).toBe("a"),
    },
    {
      name: "an unknown right tab reads as inbox",
      input: { activeRightTab: "todo" },
      check: (s) => expect(s.activeRightTab).toBe("inbox"),
    },
    {
      name: "a known right tab is kept",
      input: { activeRightTab: "calendar" },
      check: (s) => expect(s.activeRightTab).toBe("calendar"),
    },
    {
      name: "an unknown input focus mode reads as todo_create",
      input: { inputFocusMode: "voice" },
      check: (s) => expect(s.inputFocusMode).toBe("todo_create"),
    },
    {
      name: "a known input focus mode is kept",
      input: { inputFocusMode: "mail_compose" },
      check: (s) => expect(s.inputFocusMode).toBe("mail_compose"),
    },
    {
      name: "non-string text and error read as their defaults",
      input: { todoText: 12, extractionError: { message: "x" } },
      check: (s) => expect([s.todoText, s.extractionError]).toEqual(["", null]),
    },
    {
      name: "document selections keep only the first 8",
      input: { documentSelections: Array.from({ length: 10 }, (_, i) => selection(`s${i}`)) },
      check: (s) =>
        expect(s.documentSelections.map((entry) => entry.id)).toEqual(Array.from({ length: 8 }, (_, i) => `s${i}`)),
    },
    {
      name: "document selections with a blank or missing text field are dropped before the cap",
      input: {
        documentSelections: [
          { ...selection("blank-title"), documentTitle: " \u3000" },
          { ...selection("no-block"), blockId: undefined },
          { ...selection("number-path"), relativePath: 3 },
          "not an object",
          ...Array.from({ length: 8 }, (_, i) => selection(`s${i}`)),
        ],
      },
      check: (s) =>
        expect(s.documentSelections.map((entry) => entry.id)).toEqual(Array.from({ length: 8 }, (_, i) => `s${i}`)),
    },
    {
      name: "a document selection without markdown keeps an empty markdown",
      input: { documentSelections: [{ ...selection("s"), markdown: null }] },
      check: (s) => expect(s.documentSelections[0]?.markdown).toBe(""),
    },
    {
      name: "non-object todos and blank titles are dropped",
      input: { extractedTodos: [null, "text", 4, [], todo("blank", "   "), todo("kept")] },
      check: (s) => expect(s.extractedTodos.map((entry) => entry.id)).toEqual(["kept"]),
    },
    {
      name: "item states of absent todos are dropped and assignees default to self",
      input: {
        extractedTodos: [todo("a")],
        todoItemStates: { a: { assignee: "boss", completed: "yes" }, ghost: { assignee: "agent" } },
      },
      check: (s) => expect(s.todoItemStates).toEqual({ a: { completed: false, assignee: "self", expanded: false } }),
    },
    {
      name: "item state step flags drop empty keys",
      input: {
        extractedTodos: [todo("a")],
        todoItemStates: { a: { assignee: "agent", currentStepId: "draft", steps: { "": true, draft: true, send: 1 } } },
      },
      check: (s) =>
        expect(s.todoItemStates.a).toEqual({
          completed: false,
          assignee: "agent",
          expanded: false,
          currentStepId: "draft",
          steps: { draft: true, send: false },
        }),
    },
    {
      name: "a non-object reads as the defaults",
      input: ["not", "a", "state"],
      check: (s) => expect(s).toEqual(defaultWorkspaceState()),
    },
  ];

  for (const { name, input, check } of cases) {
    it(name, () => check(normalizeWorkspaceState(input)));
  }
});

describe("todo normalisation", () => {
  const normalizeOne = (raw: Record<string, unknown>) =>
    normalizeWorkspaceState({ extractedTodos: [{ id: "t", title: "資料を作る", ...raw }] }).extractedTodos[0];

  const cases: { name: string; raw: Record<string, unknown>; expected: Record<string, unknown> }[] = [
    { name: "artifactKind invoice is kept", raw: { artifactKind: "invoice" }, expected: { artifactKind: "invoice" } },
    {
      name: "any other artifactKind reads as none",
      raw: { artifactKind: "report" },
      expected: { artifactKind: "none" },
    },
    { name: "a missing score reads as 50", raw: {}, expected: { agentAssistScore: 50 } },
    { name: "a non-numeric score reads as 50", raw: { agentAssistScore: "90" }, expected: { agentAssistScore: 50 } },
    { name: "a stored score is kept", raw: { agentAssistScore: 0 }, expected: { agentAssistScore: 0 } },
    { name: "a score above 100 is capped", raw: { agentAssistScore: 150 }, expected: { agentAssistScore: 100 } },
    { name: "a missing source text falls back to the title", raw: {}, expected: { sourceText: "資料を作る" } },
    {
      name: "a blank source text falls back to the title",
      raw: { sourceText: " \u3000" },
      expected: { sourceText: "資料を作る" },
    },
    {
      name: "a source text is kept",
      raw: { sourceText: "明日までに資料を作る" },
      expected: { sourceText: "明日までに資料を作る" },
    },
    { name: "a blank due hint reads as null", raw: { dueHint: "  " }, expected: { dueHint: null } },
    { name: "a due hint is kept", raw: { dueHint: "明日まで" }, expected: { dueHint: "明日まで" } },
    { name: "the title is trimmed", raw: { title: "\u3000資料を作る " }, expected: { title: "資料を作る" } },
    {
      name: "steps without a non-blank id and title are dropped",
      raw: {
        executionSteps: [
          { id: "draft", title: "下書き" },
          { id: " ", title: "空のid" },
          { id: "no-title" },
          { title: "idなし" },
          "send",
          null,
          { id: "send", title: "送信" },
        ],
      },
      expected: {
        executionSteps: [
          { id: "draft", title: "下書き" },
          { id: "send", title: "送信" },
        ],
      },
    },
    {
      name: "steps that are not a list read as none",
      raw: { executionSteps: { id: "x" } },
      expected: { executionSteps: [] },
    },
  ];

  for (const { name, raw, expected } of cases) {
    it(name, () => expect(normalizeOne(raw)).toMatchObject(expected));
  }

  it("gives a todo without an id a local id that stays the same on the next access", () => {
    window.__velmoraTranscriptState = { extractedTodos: [{ title: "idなし" }] } as unknown as WorkspaceState;
    const first = getWorkspaceState().extractedTodos[0]?.id;
    expect(first).toMatch(/\S/);
    expect(getWorkspaceState().extractedTodos[0]?.id).toBe(first);
    resetWorkspaceState();
  });
});

function useFakeLocalStorage(overrides: Partial<Storage>): void {
  const fake = { getItem: () => null, setItem: () => {}, removeItem: () => {}, ...overrides } as unknown as Storage;
  vi.spyOn(window, "localStorage", "get").mockReturnValue(fake);
}

describe("page-global workspace state", () => {
  beforeEach(() => {
    resetWorkspaceState();
    localStorage.clear();
  });
  afterEach(() => {
    resetWorkspaceState();
    vi.useRealTimers();
  });

  const storedCases: { name: string; stored: string | null }[] = [
    { name: "nothing stored", stored: null },
    { name: "unparsable JSON", stored: "{not json" },
    { name: "JSON that is not an object", stored: "42" },
    { name: "JSON null", stored: "null" },
  ];
  for (const { name, stored } of storedCases) {
    it(`yields the defaults for ${name}`, () => {
      if (stored !== null) localStorage.setItem(STORAGE_KEYS.workspaceState, stored);
      expect(getWorkspaceState()).toEqual(defaultWorkspaceState());
    });
  }

  it("is read from storage once, published as a page global and normalised in place", () => {
    localStorage.setItem(
      STORAGE_KEYS.workspaceState,
      JSON.stringify({ extractedTodos: [todo("a")], selectedTodoId: "a", activeRightTab: "document" }),
    );
    const state = getWorkspaceState();
    expect(window.__velmoraTranscriptState).toBe(state);
    expect(state.activeRightTab).toBe("document");

    state.extractedTodos = [];
    (state as unknown as Record<string, unknown>).stray = true;
    localStorage.setItem(STORAGE_KEYS.workspaceState, "{}");

    const again = getWorkspaceState();
    expect(again).toBe(state);
    expect(again.selectedTodoId).toBeNull();
    expect(again.activeRightTab).toBe("document");
    expect("stray" in again).toBe(false);
  });

  it("writes once, 150 ms after the last save request, with the state at that moment", () => {
    vi.useFakeTimers();
    const setItem = vi.fn();
    useFakeLocalStorage({ setItem });
    const state = getWorkspaceState();

    state.todoText = "first";
    saveWorkspaceState();
    vi.advanceTimersByTime(100);
    state.todoText = "second";
    saveWorkspaceState();
    vi.advanceTimersByTime(149);
    expect(setItem).not.toHaveBeenCalled();

    state.todoText = "latest";
    vi.advanceTimersByTime(1);
    expect(setItem).toHaveBeenCalledTimes(1);
    expect(setItem.mock.calls[0]?.[0]).toBe(STORAGE_KEYS.workspaceState);
    expect(JSON.parse(setItem.mock.calls[0]?.[1] as string)).toMatchObject({ todoText: "latest" });

    vi.advanceTimersByTime(1000);
    expect(setItem).toHaveBeenCalledTimes(1);
  });

  it("a flush writes a pending save at once and only once; with none pending it writes nothing", () => {
    vi.useFakeTimers();
    const setItem = vi.fn();
    useFakeLocalStorage({ setItem });
    const state = getWorkspaceState();
    flushWorkspaceState();
    expect(setItem).not.toHaveBeenCalled();

    state.todoText = "typed just before quitting";
    saveWorkspaceState();
    flushWorkspaceState();
    expect(setItem).toHaveBeenCalledTimes(1);
    expect(JSON.parse(setItem.mock.calls[0]?.[1] as string)).toMatchObject({ todoText: "typed just before quitting" });
    vi.advanceTimersByTime(1000);
    expect(setItem).toHaveBeenCalledTimes(1);
  });

  it("ignores a storage write failure", () => {
    vi.useFakeTimers();
    const setItem = vi.fn(() => {
      throw new DOMException("quota", "QuotaExceededError");
    });
    useFakeLocalStorage({ setItem });
    getWorkspaceState();
    saveWorkspaceState();
    expect(() => vi.advanceTimersByTime(150)).not.toThrow();
    expect(setItem).toHaveBeenCalledTimes(1);
  });
});
