import { readStorage, writeStorage } from "../storage";
import { STORAGE_KEYS } from "../storageKeys";
import { isRecord, nonBlankText } from "./text";
import { normalizeTodo, normalizeTodoItemState, type Todo, type TodoItemState } from "./todo";

export type InputFocusMode = "todo_create" | "document_edit" | "mail_compose";
export const INPUT_FOCUS_MODES: readonly InputFocusMode[] = ["todo_create", "document_edit", "mail_compose"];

export type RightTab = "inbox" | "artifact" | "document" | "calendar";
export const RIGHT_TABS: readonly RightTab[] = ["inbox", "artifact", "document", "calendar"];

/** A block of a document that the user picked as context for an edit instruction. */
export interface DocumentSelection {
  id: string;
  documentTitle: string;
  relativePath: string;
  blockId: string;
  headingPath: string;
  markdown: string;
}

export const MAX_DOCUMENT_SELECTIONS = 8;

/** The page-global state that every view of the workspace shares. */
export interface WorkspaceState {
  todoText: string;
  inputFocusMode: InputFocusMode;
  documentSelections: DocumentSelection[];
  extractedTodos: Todo[];
  todoItemStates: Record<string, TodoItemState>;
  activeRightTab: RightTab;
  selectedTodoId: string | null;
  extractionError: string | null;
}

export const SAVE_DEBOUNCE_MS = 150;

declare global {
  interface Window {
    __velmoraTranscriptState?: WorkspaceState;
  }
}

/** Returns a fresh state with every field at its default. */
export function defaultWorkspaceState(): WorkspaceState {
  return {
    todoText: "",
    inputFocusMode: "todo_create",
    documentSelections: [],
    extractedTodos: [],
    todoItemStates: {},
    activeRightTab: "inbox",
    selectedTodoId: null,
    extractionError: null,
  };
}

export function isInputFocusMode(value: unknown): value is InputFocusMode {
  return INPUT_FOCUS_MODES.includes(value as InputFocusMode);
}

export function isRightTab(value: unknown): value is RightTab {
  return RIGHT_TABS.includes(value as RightTab);
}

const SELECTION_TEXT_FIELDS = ["id", "documentTitle", "relativePath", "blockId", "headingPath"] as const;

function normalizeDocumentSelections(value: unknown): DocumentSelection[] {
  if (!Array.isArray(value)) return [];
  const selections: DocumentSelection[] = [];
  for (const entry of value) {
    if (selections.length === MAX_DOCUMENT_SELECTIONS) break;
    if (!isRecord(entry)) continue;
    if (SELECTION_TEXT_FIELDS.some((field) => nonBlankText(entry[field]) === null)) continue;
    selections.push({
      id: entry.id as string,
      documentTitle: entry.documentTitle as string,
      relativePath: entry.relativePath as string,
      blockId: entry.blockId as string,
      headingPath: entry.headingPath as string,
      markdown: typeof entry.markdown === "string" ? entry.markdown : "",
    });
  }
  return selections;
}

function normalizeTodos(value: unknown): Todo[] {
  if (!Array.isArray(value)) return [];
  const todos: Todo[] = [];
  for (const entry of value) {
    const todo = normalizeTodo(entry);
    if (todo) todos.push(todo);
  }
  return todos;
}

function normalizeItemStates(
  value: unknown,
  todoIds: ReadonlySet<string>,
  selectedTodoId: string | null,
): Record<string, TodoItemState> {
  const states: Record<string, TodoItemState> = {};
  if (!isRecord(value)) return states;
  for (const [id, entry] of Object.entries(value)) {
    if (todoIds.has(id)) states[id] = normalizeTodoItemState(entry);
  }
  // Only one card may be open: the selected one wins, else the first open entry.
  const keep =
    selectedTodoId !== null && states[selectedTodoId]?.expanded
      ? selectedTodoId
      : Object.keys(states).find((id) => states[id]?.expanded);
  for (const [id, state] of Object.entries(states)) {
    if (id !== keep) state.expanded = false;
  }
  return states;
}

/** Returns a normalised copy of any value, such as freshly parsed stored state. */
export function normalizeWorkspaceState(value: unknown): WorkspaceState {
  const raw = isRecord(value) ? value : {};
  const extractedTodos = normalizeTodos(raw.extractedTodos);
  const todoIds = new Set(extractedTodos.map((todo) => todo.id));
  const selectedTodoId =
    typeof raw.selectedTodoId === "string" && todoIds.has(raw.selectedTodoId) ? raw.selectedTodoId : null;
  return {
    todoText: typeof raw.todoText === "string" ? raw.todoText : "",
    inputFocusMode: isInputFocusMode(raw.inputFocusMode) ? raw.inputFocusMode : "todo_create",
    documentSelections: normalizeDocumentSelections(raw.documentSelections),
    extractedTodos,
    todoItemStates: normalizeItemStates(raw.todoItemStates, todoIds, selectedTodoId),
    activeRightTab: isRightTab(raw.activeRightTab) ? raw.activeRightTab : "inbox",
    selectedTodoId,
    extractionError: typeof raw.extractionError === "string" ? raw.extractionError : null,
  };
}

/** Reads the stored state; anything unreadable yields the defaults. */
export function loadStoredWorkspaceState(): WorkspaceState {
  const text = readStorage(STORAGE_KEYS.workspaceState);
  if (text === null) return defaultWorkspaceState();
  try {
    return normalizeWorkspaceState(JSON.parse(text));
  } catch {
    return defaultWorkspaceState();
  }
}

interface StateHost {
  __velmoraTranscriptState?: WorkspaceState;
}

// Stands in for the window where there is none, so pure code can still run.
const windowlessHost: StateHost = {};

function stateHost(): StateHost {
  return typeof window === "undefined" ? windowlessHost : window;
}

/**
 * Returns the page's one WorkspaceState. The first call builds it from browser
 * storage; every call normalises it in place, so that a writer that broke a
 * rule (a stale selection, two open cards) is corrected before the next reader.
 * The object itself stays the same, but the lists and records inside it are
 * rebuilt on each access: hold on to ids, not to those inner references.
 */
export function getWorkspaceState(): WorkspaceState {
  const host = stateHost();
  const current: unknown = host.__velmoraTranscriptState;
  if (!isRecord(current)) {
    const loaded = loadStoredWorkspaceState();
    host.__velmoraTranscriptState = loaded;
    return loaded;
  }
  const normalized = normalizeWorkspaceState(current);
  for (const key of Object.keys(current)) {
    if (!(key in normalized)) delete current[key];
  }
  return Object.assign(current, normalized);
}

let saveTimer: ReturnType<typeof setTimeout> | undefined;

/** Writes the current state to browser storage now. Write failures are ignored. */
export function writeWorkspaceState(): void {
  writeStorage(STORAGE_KEYS.workspaceState, JSON.stringify(getWorkspaceState()));
}

/**
 * Schedules a write of the state 150 ms from now. A new request restarts the
 * timer, and the write takes the state as it is when the timer fires.
 */
export function saveWorkspaceState(): void {
  if (saveTimer !== undefined) clearTimeout(saveTimer);
  saveTimer = setTimeout(() => {
    saveTimer = undefined;
    writeWorkspaceState();
  }, SAVE_DEBOUNCE_MS);
}

/** Writes a scheduled save now (the page is going away); nothing when none is pending. */
export function flushWorkspaceState(): void {
  if (saveTimer === undefined) return;
  clearTimeout(saveTimer);
  saveTimer = undefined;
  writeWorkspaceState();
}

/**
 * Drops the signed-in account's todos (the board, their states, the selection
 * and its error) and writes the state at once: after a sign-out nothing of
 * that account stays on the page or in storage.
 */
export function forgetAccountTodos(): void {
  const state = getWorkspaceState();
  state.extractedTodos = [];
  state.todoItemStates = {};
  state.selectedTodoId = null;
  state.extractionError = null;
  writeWorkspaceState();
}

/** Forgets the page-global state and drops a pending write; the next access reads storage again. */
export function resetWorkspaceState(): void {
  if (saveTimer !== undefined) clearTimeout(saveTimer);
  saveTimer = undefined;
  delete stateHost().__velmoraTranscriptState;
}
