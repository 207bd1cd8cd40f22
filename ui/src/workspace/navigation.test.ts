import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { PAGE_EVENTS, type PageEventName } from "../events";
import { setTodoExtractionStatus } from "../state/extractionStatus";
import { getWorkspaceState, resetWorkspaceState, type RightTab } from "../state/workspaceState";
import { chooseRightTab, deselectTodo, focusTodoInput, initialRailTab } from "./navigation";

function recordEvents(names: PageEventName[]) {
  const seen: { name: string; detail: unknown }[] = [];
  const listeners = names.map((name) => {
    const listener = (event: Event) => seen.push({ name, detail: (event as CustomEvent).detail });
    window.addEventListener(name, listener);
    return () => window.removeEventListener(name, listener);
  });
  return { seen, stop: () => listeners.forEach((stop) => stop()) };
}

function seedState(): void {
  window.__velmoraTranscriptState = {
    ...getWorkspaceState(),
    extractedTodos: [
      {
        id: "a",
        title: "A",
        sourceText: "A",
        dueHint: null,
        agentAssistScore: 50,
        artifactKind: "none",
        executionSteps: [],
      },
      {
        id: "b",
        title: "B",
        sourceText: "B",
        dueHint: null,
        agentAssistScore: 50,
        artifactKind: "none",
        executionSteps: [],
      },
    ],
    todoItemStates: {
      a: { completed: false, assignee: "self", expanded: false },
      b: { completed: true, assignee: "agent", expanded: true },
    },
    selectedTodoId: "b",
    activeRightTab: "calendar",
    extractionError: "stored error",
  };
}

beforeEach(() => {
  resetWorkspaceState();
  localStorage.clear();
  delete window.__velmoraTodoExtractionLoading;
  delete window.__velmoraTodoExtractionError;
});
afterEach(() => resetWorkspaceState());

describe("initialRailTab", () => {
  it("is todo without a selection and the stored tab with one", () => {
    expect(initialRailTab()).toBe("todo");
    seedState();
    expect(initialRailTab()).toBe("calendar");
  });
});

describe("deselectTodo", () => {
  const errorCases: { name: string; loading: boolean; globalError: string | null; expected: string | null }[] = [
    {
      name: "the prompt card's error wins",
      loading: true,
      globalError: "extraction failed",
      expected: "extraction failed",
    },
    { name: "the stored error is the fallback", loading: false, globalError: null, expected: "stored error" },
  ];

  for (const { name, loading, globalError, expected } of errorCases) {
    it(`clears the selection, closes every card and announces it (${name})`, () => {
      seedState();
      setTodoExtractionStatus(loading, globalError);
      const events = recordEvents([PAGE_EVENTS.todoOutputUpdated, PAGE_EVENTS.todoSelectionUpdated]);
      deselectTodo();
      events.stop();

      const state = getWorkspaceState();
      expect(state.selectedTodoId).toBeNull();
      expect(Object.values(state.todoItemStates).map((item) => item.expanded)).toEqual([false, false]);
      expect(events.seen.map((event) => event.name)).toEqual([
        PAGE_EVENTS.todoOutputUpdated,
        PAGE_EVENTS.todoSelectionUpdated,
      ]);
      expect(events.seen[0]?.detail).toEqual({
        todos: state.extractedTodos,
        itemStates: state.todoItemStates,
        loading,
        selectedTodoId: null,
        error: expected,
      });
      expect(events.seen[1]?.detail).toEqual({ selectedTodoId: null, todos: state.extractedTodos });
    });
  }
});

describe("chooseRightTab", () => {
  const cases: { tab: RightTab; mode: string }[] = [
    { tab: "inbox", mode: "mail_compose" },
    { tab: "document", mode: "document_edit" },
    { tab: "artifact", mode: "todo_create" },
    { tab: "calendar", mode: "todo_create" },
  ];

  for (const { tab, mode } of cases) {
    it(`${tab} stores the tab and switches the input to ${mode}`, () => {
      getWorkspaceState().inputFocusMode = tab === "document" ? "mail_compose" : "document_edit";
      const events = recordEvents([PAGE_EVENTS.inputFocusModeUpdated]);
      chooseRightTab(tab);
      events.stop();

      expect(getWorkspaceState()).toMatchObject({ activeRightTab: tab, inputFocusMode: mode });
      expect(events.seen).toEqual([{ name: PAGE_EVENTS.inputFocusModeUpdated, detail: { mode } }]);
    });
  }
});

describe("focusTodoInput", () => {
  it("switches to todo mode, then asks the prompt card for the focus", () => {
    getWorkspaceState().inputFocusMode = "mail_compose";
    const events = recordEvents([PAGE_EVENTS.inputFocusModeUpdated, PAGE_EVENTS.focusTodoInput]);
    focusTodoInput();
    events.stop();

    expect(getWorkspaceState().inputFocusMode).toBe("todo_create");
    expect(events.seen).toEqual([
      { name: PAGE_EVENTS.inputFocusModeUpdated, detail: { mode: "todo_create" } },
      { name: PAGE_EVENTS.focusTodoInput, detail: null },
    ]);
  });
});
