import { dispatchPageEvent, PAGE_EVENTS } from "../../events";
import { getTodoExtractionLoading, setTodoExtractionStatus } from "../../state/extractionStatus";
import { defaultTodoItemState, type TodoAssignee, type TodoItemState } from "../../state/todo";
import { getWorkspaceState, type WorkspaceState } from "../../state/workspaceState";

// What the prompt card and the todo lanes share besides the workspace state:
// the lanes' names and the one way the todo list is announced to the views.

export interface LaneInfo {
  lane: TodoAssignee;
  title: string;
}

export const LANES: Record<TodoAssignee, LaneInfo> = {
  agent: { lane: "agent", title: "AIと一緒に進める" },
  self: { lane: "self", title: "自分だけで進める" },
  someone: { lane: "someone", title: "他の人に依頼中" },
};

/** The lane a todo sits in: its state's assignee, "self" without a state. */
export function laneOf(itemStates: Readonly<Record<string, TodoItemState>>, id: string): TodoAssignee {
  return itemStates[id]?.assignee ?? "self";
}

/**
 * Gives every listed todo a state (its own or the default), drops the states
 * of todos that are gone and clears a selection that names no listed todo.
 */
export function reconcileTodoStates(state: WorkspaceState): void {
  const states: Record<string, TodoItemState> = {};
  for (const todo of state.extractedTodos) {
    states[todo.id] = state.todoItemStates[todo.id] ?? defaultTodoItemState();
  }
  state.todoItemStates = states;
  if (state.selectedTodoId !== null && !(state.selectedTodoId in states)) state.selectedTodoId = null;
}

/**
 * Mirrors the loading flag and the error into the page globals and tells every
 * view the current todo list, item states, selection and error.
 */
export function publishTodoOutput(loading: boolean = getTodoExtractionLoading()): void {
  const state = getWorkspaceState();
  setTodoExtractionStatus(loading, state.extractionError);
  dispatchPageEvent(PAGE_EVENTS.todoOutputUpdated, {
    todos: state.extractedTodos,
    itemStates: state.todoItemStates,
    loading,
    selectedTodoId: state.selectedTodoId,
    error: state.extractionError,
  });
}

/** Tells the views which todo is selected now. */
export function publishTodoSelection(): void {
  const state = getWorkspaceState();
  dispatchPageEvent(PAGE_EVENTS.todoSelectionUpdated, {
    selectedTodoId: state.selectedTodoId,
    todos: state.extractedTodos,
  });
}
