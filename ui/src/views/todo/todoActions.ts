import { renameTodo, saveTodoState } from "../../backend/todoRepository";
import { defaultTodoItemState, type TodoItemState } from "../../state/todo";
import { trimText } from "../../state/text";
import { getWorkspaceState, saveWorkspaceState, type WorkspaceState } from "../../state/workspaceState";
import { publishTodoOutput, publishTodoSelection } from "./todoBoard";

// What a todo lane does when the user works a card. Each action changes the
// shared workspace state first and saves it, so the change holds even when the
// backend is unreachable; the backend write follows and a failure is logged.

export const STATE_SYNC_FAILED = "Todo state sync failed";
export const TITLE_SYNC_FAILED = "Todo title sync failed";

// Writes for one todo go out one after another, so that a quick second change
// can never be overtaken by the first one and leave the older value stored.
const pendingWrites = new Map<string, Promise<void>>();

function queueWrite(id: string, write: () => Promise<unknown>, failure: string): Promise<void> {
  const previous = pendingWrites.get(id) ?? Promise.resolve();
  const next = previous.then(write).then(
    () => {},
    (error: unknown) => console.error(failure, error),
  );
  pendingWrites.set(id, next);
  void next.then(() => {
    if (pendingWrites.get(id) === next) pendingWrites.delete(id);
  });
  return next;
}

function snapshot(itemState: TodoItemState): TodoItemState {
  const copy: TodoItemState = { ...itemState };
  if (itemState.steps) copy.steps = { ...itemState.steps };
  return copy;
}

/** Stores the todo's state as it is now; resolves when the write (or its failure) is done. */
function storeState(id: string, itemState: TodoItemState): Promise<void> {
  const values = snapshot(itemState);
  return queueWrite(id, () => saveTodoState(id, values), STATE_SYNC_FAILED);
}

/** Resolves once every backend write started so far has finished. */
export async function settleTodoWrites(): Promise<void> {
  while (pendingWrites.size > 0) await Promise.all([...pendingWrites.values()]);
}

// The todo's own state record inside the workspace state, created when missing.
function itemStateOf(state: WorkspaceState, id: string): TodoItemState | null {
  if (!state.extractedTodos.some((todo) => todo.id === id)) return null;
  const existing = state.todoItemStates[id];
  if (existing) return existing;
  const created = defaultTodoItemState();
  state.todoItemStates[id] = created;
  return created;
}

function collapseAll(state: WorkspaceState): void {
  for (const itemState of Object.values(state.todoItemStates)) itemState.expanded = false;
}

/** Flips the todo's checkbox and stores it. */
export function toggleTodoCompleted(id: string): Promise<void> {
  const state = getWorkspaceState();
  const itemState = itemStateOf(state, id);
  if (!itemState) return Promise.resolve();
  itemState.completed = !itemState.completed;
  saveWorkspaceState();
  return storeState(id, itemState);
}

/** Makes the step the todo's current step and stores it. */
export function selectTodoStep(id: string, stepId: string): Promise<void> {
  const state = getWorkspaceState();
  const itemState = itemStateOf(state, id);
  if (!itemState || stepId === "") return Promise.resolve();
  itemState.currentStepId = stepId;
  saveWorkspaceState();
  return storeState(id, itemState);
}

/**
 * Opens the todo's card (closing every other one and selecting the todo) or
 * closes it (clearing the selection), stores it and announces the selection.
 */
export function toggleTodoExpanded(id: string): Promise<void> {
  const state = getWorkspaceState();
  const itemState = itemStateOf(state, id);
  if (!itemState) return Promise.resolve();
  const expanded = !itemState.expanded;
  collapseAll(state);
  itemState.expanded = expanded;
  state.selectedTodoId = expanded ? id : null;
  saveWorkspaceState();
  const stored = storeState(id, itemState);
  publishTodoSelection();
  return stored;
}

/** Closes the todo's card and clears the selection, whether or not the card was open. */
export function collapseTodo(id: string): Promise<void> {
  const state = getWorkspaceState();
  if (state.todoItemStates[id]?.expanded) return toggleTodoExpanded(id);
  collapseAll(state);
  state.selectedTodoId = null;
  saveWorkspaceState();
  publishTodoSelection();
  return Promise.resolve();
}

/**
 * Moves the todo to another lane. Handing it to the agent also opens and
 * selects it, which brings up the workspace tabs; any other lane clears the selection.
 */
export function transferTodo(id: string, lane: "agent" | "someone"): Promise<void> {
  const state = getWorkspaceState();
  const itemState = itemStateOf(state, id);
  if (!itemState) return Promise.resolve();
  collapseAll(state);
  itemState.assignee = lane;
  itemState.expanded = lane === "agent";
  state.selectedTodoId = lane === "agent" ? id : null;
  saveWorkspaceState();
  const stored = storeState(id, itemState);
  publishTodoOutput();
  publishTodoSelection();
  return stored;
}

/** The title, or the title with " 2", " 3", ... (the first number free) when it is taken. */
export function numberedTitle(title: string, takenTitles: Iterable<string>): string {
  const taken = new Set(takenTitles);
  if (!taken.has(title)) return title;
  let number = 2;
  while (taken.has(`${title} ${number}`)) number += 1;
  return `${title} ${number}`;
}

/**
 * Renames the todo to the trimmed title, numbered when another todo has it
 * already. The source text follows when it was the old title. Nothing happens
 * when the result is blank or the title it had.
 */
export function renameTodoTitle(id: string, newTitle: string): Promise<void> {
  const state = getWorkspaceState();
  const todo = state.extractedTodos.find((entry) => entry.id === id);
  const trimmed = trimText(newTitle);
  if (!todo || trimmed === "") return Promise.resolve();
  const others = state.extractedTodos.filter((entry) => entry.id !== id).map((entry) => entry.title);
  const title = numberedTitle(trimmed, others);
  if (title === todo.title) return Promise.resolve();
  if (todo.sourceText === todo.title) todo.sourceText = title;
  todo.title = title;
  saveWorkspaceState();
  const stored = queueWrite(id, () => renameTodo(id, title), TITLE_SYNC_FAILED);
  publishTodoOutput();
  publishTodoSelection();
  return stored;
}
