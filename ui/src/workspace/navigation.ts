import { dispatchPageEvent, PAGE_EVENTS } from "../events";
import { getTodoExtractionError, getTodoExtractionLoading } from "../state/extractionStatus";
import type { Todo } from "../state/todo";
import { getWorkspaceState, saveWorkspaceState, type InputFocusMode, type RightTab } from "../state/workspaceState";

/** A rail entry: the todo board, or one of the workspace tabs. */
export type RailTab = "todo" | RightTab;

/** The rail entry to highlight when the page mounts. */
export function initialRailTab(): RailTab {
  const state = getWorkspaceState();
  return state.selectedTodoId === null ? "todo" : state.activeRightTab;
}

/** The input mode that goes with a workspace tab. */
export function inputFocusModeForTab(tab: RightTab): InputFocusMode {
  switch (tab) {
    case "inbox":
      return "mail_compose";
    case "document":
      return "document_edit";
    case "artifact":
    case "calendar":
      return "todo_create";
  }
}

/** Returns the todo with that id from the list, if any. */
export function findTodo(todos: readonly Todo[] | undefined, id: string | null | undefined): Todo | undefined {
  if (!id || !Array.isArray(todos)) return undefined;
  return todos.find((todo) => todo?.id === id);
}

/** Sets the input mode, saves, and tells the inputs. */
export function setInputFocusMode(mode: InputFocusMode): void {
  getWorkspaceState().inputFocusMode = mode;
  saveWorkspaceState();
  dispatchPageEvent(PAGE_EVENTS.inputFocusModeUpdated, { mode });
}

/** Puts the prompt card into todo mode and gives it the focus. */
export function focusTodoInput(): void {
  setInputFocusMode("todo_create");
  dispatchPageEvent(PAGE_EVENTS.focusTodoInput);
}

/** Asks the right column to show a workspace tab. */
export function requestRightTab(tab: RightTab): void {
  dispatchPageEvent(PAGE_EVENTS.rightTab, { tab });
}

/** Makes the tab the active workspace tab and switches the input mode to match. */
export function chooseRightTab(tab: RightTab): void {
  const state = getWorkspaceState();
  state.activeRightTab = tab;
  state.inputFocusMode = inputFocusModeForTab(tab);
  saveWorkspaceState();
  dispatchPageEvent(PAGE_EVENTS.inputFocusModeUpdated, { mode: state.inputFocusMode });
}

/** Clears the selection, closes every card and tells the views. */
export function deselectTodo(): void {
  const state = getWorkspaceState();
  state.selectedTodoId = null;
  for (const itemState of Object.values(state.todoItemStates)) itemState.expanded = false;
  saveWorkspaceState();
  dispatchPageEvent(PAGE_EVENTS.todoOutputUpdated, {
    todos: state.extractedTodos,
    itemStates: state.todoItemStates,
    loading: getTodoExtractionLoading(),
    selectedTodoId: null,
    error: getTodoExtractionError() ?? state.extractionError ?? null,
  });
  dispatchPageEvent(PAGE_EVENTS.todoSelectionUpdated, { selectedTodoId: null, todos: state.extractedTodos });
}
