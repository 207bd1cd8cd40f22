import { onBeforeUnmount, onMounted } from "vue";
import type { SubmitKeymap } from "./input/submitKeymap";
import type { Todo, TodoItemState } from "./state/todo";
import type { InputFocusMode, RightTab } from "./state/workspaceState";

// Views never call each other: they talk through these window events. Every
// name and the shape of its detail are declared here and nowhere else.
export const PAGE_EVENTS = {
  todoOutputUpdated: "velmora:todo-output-updated",
  todoSelectionUpdated: "velmora:todo-selection-updated",
  rightTab: "velmora:right-tab",
  inputFocusModeUpdated: "velmora:input-focus-mode-updated",
  focusTodoInput: "velmora:focus-todo-input",
  speechText: "velmora:speech-text",
  documentEditRequest: "velmora:document-edit-request",
  inputSubmitKeymapChanged: "velmora:input-submit-keymap-changed",
  externalIntegrationsChanged: "velmora:external-integrations-changed",
} as const;

export interface TodoOutputDetail {
  todos: Todo[];
  itemStates: Record<string, TodoItemState>;
  loading: boolean;
  selectedTodoId: string | null;
  error: string | null;
}

export interface TodoSelectionDetail {
  selectedTodoId: string | null;
  todos: Todo[];
}

export interface ExternalIntegrationsChangedDetail {
  provider?: string;
  status?: string;
  integrationId?: string;
}

/** The detail each page event carries; `undefined` for events without one. */
export interface PageEventDetails {
  "velmora:todo-output-updated": TodoOutputDetail;
  "velmora:todo-selection-updated": TodoSelectionDetail;
  "velmora:right-tab": { tab: RightTab };
  "velmora:input-focus-mode-updated": { mode: InputFocusMode };
  "velmora:focus-todo-input": undefined;
  "velmora:speech-text": { text: string; isFinal: boolean };
  "velmora:document-edit-request": { instruction: string };
  "velmora:input-submit-keymap-changed": { value: SubmitKeymap };
  "velmora:external-integrations-changed": ExternalIntegrationsChangedDetail | undefined;
}

export type PageEventName = keyof PageEventDetails;

type DetailArgs<K extends PageEventName> = undefined extends PageEventDetails[K]
  ? [detail?: PageEventDetails[K]]
  : [detail: PageEventDetails[K]];

/** Dispatches a page event on the window. Does nothing where there is no window. */
export function dispatchPageEvent<K extends PageEventName>(name: K, ...[detail]: DetailArgs<K>): void {
  if (typeof window === "undefined") return;
  window.dispatchEvent(new CustomEvent(name, { detail }));
}

/**
 * Calls the handler with the detail of every such page event until the returned
 * function is called. Details come from other views: treat them as untrusted input.
 */
export function onPageEvent<K extends PageEventName>(
  name: K,
  handler: (detail: PageEventDetails[K]) => void,
): () => void {
  if (typeof window === "undefined") return () => {};
  const listener = (event: Event) => handler((event as CustomEvent<PageEventDetails[K]>).detail);
  window.addEventListener(name, listener);
  return () => window.removeEventListener(name, listener);
}

/** Listens to a page event while the calling component is mounted. */
export function usePageEvent<K extends PageEventName>(name: K, handler: (detail: PageEventDetails[K]) => void): void {
  let stop: (() => void) | undefined;
  onMounted(() => {
    stop = onPageEvent(name, handler);
  });
  onBeforeUnmount(() => stop?.());
}
