import { resetDesktopBridge } from "../../bridge/desktop";
import type { PageEventName } from "../../events";
import type { StoredTodo, TodoDraft } from "../../backend/todoRepository";
import type { Todo, TodoItemState } from "../../state/todo";

// Fixtures shared by the todo board's unit tests.

export function todo(id: string, title: string, extra: Partial<Todo> = {}): Todo {
  return {
    id,
    title,
    sourceText: title,
    dueHint: null,
    agentAssistScore: 50,
    artifactKind: "none",
    executionSteps: [],
    ...extra,
  };
}

export function itemState(extra: Partial<TodoItemState> = {}): TodoItemState {
  return { completed: false, assignee: "self", expanded: false, ...extra };
}

export function draft(title: string, extra: Partial<TodoDraft> = {}): TodoDraft {
  return {
    title,
    sourceText: title,
    dueHint: null,
    agentAssistScore: 70,
    artifactKind: "none",
    executionSteps: [],
    ...extra,
  };
}

let nextRow = 1;

/** What the backend answers for inserted drafts: new rows in the user's own lane. */
export function storedRows(drafts: readonly TodoDraft[]): StoredTodo[] {
  return drafts.map((entry) => ({
    todo: { id: `row-${nextRow++}`, ...entry },
    state: { completed: false, assignee: "self", expanded: false, steps: {} },
  }));
}

export interface Deferred<T> {
  promise: Promise<T>;
  resolve(value: T): void;
  reject(error: unknown): void;
}

export function deferred<T>(): Deferred<T> {
  let resolve!: (value: T) => void;
  let reject!: (error: unknown) => void;
  const promise = new Promise<T>((done, fail) => {
    resolve = done;
    reject = fail;
  });
  return { promise, resolve, reject };
}

/** Makes the page a desktop window whose core commands go to the given function. */
export function installCore(invoke: (command: string, args?: Record<string, unknown>) => Promise<unknown>): void {
  window.__VELMORA_DESKTOP__ = true;
  window.__VELMORA_SHELL__ = { invoke };
  resetDesktopBridge();
}

export function removeCore(): void {
  delete window.__VELMORA_DESKTOP__;
  delete window.__VELMORA_SHELL__;
  resetDesktopBridge();
}

/** Records the named page events, in order, until stopped. */
export function recordPageEvents(names: readonly PageEventName[]) {
  const seen: { name: PageEventName; detail: unknown }[] = [];
  const stops = names.map((name) => {
    const listener = (event: Event) => seen.push({ name, detail: (event as CustomEvent).detail });
    window.addEventListener(name, listener);
    return () => window.removeEventListener(name, listener);
  });
  return { seen, stop: () => stops.forEach((stop) => stop()) };
}
