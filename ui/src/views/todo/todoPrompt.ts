import { computed, nextTick, onBeforeUnmount, onMounted, ref, type Ref } from "vue";
import { ensureSession, onAuthUserChange } from "../../backend/auth";
import { startupSignInSettled } from "../../backend/localAccount";
import { insertTodos, listTodos, type StoredTodo, type TodoDraft } from "../../backend/todoRepository";
import { invokeCore } from "../../bridge/desktop";
import { dispatchPageEvent, onPageEvent, PAGE_EVENTS, type PageEventDetails } from "../../events";
import { getInputSubmitKeymap, isSubmitKeyEvent, type SubmitKeymap } from "../../input/submitKeymap";
import { isRecord, trimText } from "../../state/text";
import { normalizeTodo, type TodoItemState } from "../../state/todo";
import {
  forgetAccountTodos,
  getWorkspaceState,
  isInputFocusMode,
  saveWorkspaceState,
  type InputFocusMode,
} from "../../state/workspaceState";
import { publishTodoOutput, reconcileTodoStates } from "./todoBoard";
import { TODO_EXTRACTION_FAILED, todoSaveErrorText } from "./todoErrors";

// The prompt card's behaviour: the committed and interim text, submitting,
// voice text, extraction through the core, and loading the board.

const EXTRACTION_FEATURE_LABEL = "音声からのTodo作成";
const IME_PROCESSING_KEY_CODE = 229;

/** One draft per non-blank line, trimmed: typed todos need no model. */
export function typedTodoDrafts(text: string): TodoDraft[] {
  return text
    .split(/\r?\n/)
    .map(trimText)
    .filter((line) => line !== "")
    .map((line) => ({
      title: line,
      sourceText: line,
      dueHint: null,
      agentAssistScore: 0,
      artifactKind: "none",
      executionSteps: [],
    }));
}

/** Reads the core's answer to `extract_todos`; anything but a list is a failure. */
export function readExtractedDrafts(value: unknown): TodoDraft[] {
  if (!Array.isArray(value)) throw new Error("extract_todos did not return a list of drafts");
  const drafts: TodoDraft[] = [];
  for (const entry of value) {
    const todo = normalizeTodo(isRecord(entry) ? { ...entry, id: "draft" } : entry);
    if (!todo) continue;
    const { id: _id, ...draft } = todo;
    drafts.push(draft);
  }
  return drafts;
}

function statesOf(stored: readonly StoredTodo[]): Record<string, TodoItemState> {
  return Object.fromEntries(stored.map((entry) => [entry.todo.id, entry.state]));
}

/** The text area's content: the committed text and, on its own line, the interim text. */
export function promptDisplayText(committed: string, interim: string): string {
  if (trimText(interim) === "") return committed;
  if (trimText(committed) === "") return interim;
  return `${committed}\n${interim}`;
}

export function useTodoPrompt(textArea: Ref<HTMLTextAreaElement | null>) {
  const initial = getWorkspaceState();
  const committedText = ref(initial.todoText);
  const interimText = ref("");
  const mode = ref<InputFocusMode>(initial.inputFocusMode);
  const keymap = ref<SubmitKeymap>(getInputSubmitKeymap());
  const loading = ref(false);
  let composing = false;
  let lastExtractedText: string | null = null;
  let extractionSequence = 0;
  // Bumped by every load and by every write that replaces or extends the
  // list, so that a load answered after such a write does not undo it.
  let boardSequence = 0;

  const displayText = computed(() => promptDisplayText(committedText.value, interimText.value));
  const canSubmit = computed(() => trimText(committedText.value) !== "");

  function storeText(): void {
    getWorkspaceState().todoText = committedText.value;
    saveWorkspaceState();
  }

  function setMode(next: InputFocusMode): void {
    mode.value = next;
    getWorkspaceState().inputFocusMode = next;
    saveWorkspaceState();
  }

  function clearText(): void {
    committedText.value = "";
    interimText.value = "";
  }

  function publish(): void {
    publishTodoOutput(loading.value);
  }

  /** Replaces the board with the user's stored todos; a failure keeps what is shown and sets the error. */
  async function loadBoard(): Promise<void> {
    const sequence = ++boardSequence;
    let stored: StoredTodo[] | null = null;
    let failure: unknown = null;
    try {
      stored = await listTodos();
    } catch (error) {
      failure = error;
    }
    if (sequence !== boardSequence) return;
    const state = getWorkspaceState();
    if (stored) {
      // Whether a card is open is this page's own view state: the backend
      // never stores it, so keep it for the todos that are still there.
      const previous = state.todoItemStates;
      state.extractedTodos = stored.map((entry) => entry.todo);
      state.todoItemStates = Object.fromEntries(
        stored.map(({ todo, state: itemState }) => [
          todo.id,
          { ...itemState, expanded: previous[todo.id]?.expanded === true },
        ]),
      );
      state.extractionError = null;
    } else {
      console.warn("Todo load failed", failure);
      const signedIn = (await ensureSession()) !== null;
      if (sequence !== boardSequence) return;
      // Shown todos are an account's; signed out, there is no account to show.
      if (!signedIn) forgetAccountTodos();
      state.extractionError = todoSaveErrorText(failure, signedIn);
    }
    reconcileTodoStates(state);
    saveWorkspaceState();
    publish();
  }

  /** Stores one todo per line of the text and adds them to the board; false when storing failed. */
  async function addTypedTodos(text: string): Promise<boolean> {
    const drafts = typedTodoDrafts(text);
    if (drafts.length === 0) return true;
    let saved = false;
    try {
      const inserted = await insertTodos(drafts, "app");
      boardSequence += 1;
      const state = getWorkspaceState();
      // A load answered meanwhile may already list them.
      const listed = new Set(state.extractedTodos.map((todo) => todo.id));
      for (const { todo, state: itemState } of inserted) {
        if (!listed.has(todo.id)) state.extractedTodos.push(todo);
        state.todoItemStates[todo.id] = itemState;
      }
      state.extractionError = null;
      lastExtractedText = null;
      reconcileTodoStates(state);
      saved = true;
    } catch (error) {
      console.warn("Todo save failed", error);
      getWorkspaceState().extractionError = todoSaveErrorText(error, (await ensureSession()) !== null);
    }
    saveWorkspaceState();
    publish();
    return saved;
  }

  /** Sends the whole committed text for extraction unless it was the last one sent. The newest request wins. */
  async function extract(): Promise<void> {
    storeText();
    const text = trimText(committedText.value);
    if (text === "" || text === lastExtractedText) return;
    const sequence = ++extractionSequence;
    loading.value = true;
    publish();

    let stored: StoredTodo[] | null = null;
    try {
      const result = await invokeCore<unknown>("extract_todos", { text }, EXTRACTION_FEATURE_LABEL);
      if (sequence !== extractionSequence) return;
      stored = await insertTodos(readExtractedDrafts(result), "speech");
    } catch (error) {
      if (sequence !== extractionSequence) return;
      console.warn("Todo extraction failed", error);
    }
    if (sequence !== extractionSequence) return;

    boardSequence += 1;
    const state = getWorkspaceState();
    if (stored) {
      // The board shows what this text produced; earlier rows come back on the next load.
      state.extractedTodos = stored.map((entry) => entry.todo);
      state.todoItemStates = statesOf(stored);
      state.extractionError = null;
    } else {
      state.extractedTodos = [];
      state.extractionError = TODO_EXTRACTION_FAILED;
    }
    reconcileTodoStates(state);
    lastExtractedText = text;
    saveWorkspaceState();
    loading.value = false;
    publish();
  }

  async function submit(): Promise<void> {
    const submitted = committedText.value;
    const text = trimText(submitted);
    if (text === "") return;
    const state = getWorkspaceState();

    if (mode.value === "document_edit") {
      dispatchPageEvent(PAGE_EVENTS.rightTab, { tab: "document" });
      // The document view mounts when its tab shows: send the instruction after that.
      setTimeout(() => dispatchPageEvent(PAGE_EVENTS.documentEditRequest, { instruction: text }), 0);
      clearText();
      state.todoText = "";
      state.documentSelections = [];
      saveWorkspaceState();
      setMode("document_edit");
      return;
    }

    // The card empties at once so a second press cannot add the same lines
    // twice; if storing fails the text comes back, ahead of anything typed since.
    clearText();
    state.todoText = "";
    state.documentSelections = [];
    saveWorkspaceState();
    if (await addTypedTodos(submitted)) return;
    committedText.value = trimText(committedText.value) === "" ? submitted : `${submitted}\n${committedText.value}`;
    storeText();
  }

  function onInput(event: Event): void {
    committedText.value = (event.target as HTMLTextAreaElement).value;
    interimText.value = "";
    storeText();
  }

  function onKeydown(event: KeyboardEvent): void {
    if (composing || event.isComposing || event.keyCode === IME_PROCESSING_KEY_CODE) return;
    const command = event.ctrlKey || event.metaKey;
    const submits =
      (command && (event.key === "Enter" || event.key.toLowerCase() === "s")) ||
      isSubmitKeyEvent(event, keymap.value, composing);
    if (!submits) return;
    event.preventDefault();
    void submit();
  }

  function onCompositionStart(): void {
    composing = true;
  }

  function onCompositionEnd(): void {
    // The key press that ends a composition arrives after this event: it must
    // still count as composing, so the flag drops one tick later.
    setTimeout(() => {
      composing = false;
    }, 0);
  }

  function receiveSpeech(detail: PageEventDetails["velmora:speech-text"]): void {
    if (!isRecord(detail) || typeof detail.text !== "string") return;
    if (detail.isFinal !== true) {
      interimText.value = detail.text;
      return;
    }
    const finalText = trimText(detail.text);
    if (finalText === "") return;
    committedText.value = [trimText(committedText.value), finalText].filter((part) => part !== "").join("\n");
    interimText.value = "";
    void extract();
  }

  const stops: (() => void)[] = [];
  let mounted = false;
  onMounted(() => {
    mounted = true;
    stops.push(
      onPageEvent(PAGE_EVENTS.speechText, receiveSpeech),
      onPageEvent(PAGE_EVENTS.inputFocusModeUpdated, (detail) => {
        if (isInputFocusMode(detail?.mode)) setMode(detail.mode);
      }),
      onPageEvent(PAGE_EVENTS.inputSubmitKeymapChanged, (detail) => {
        keymap.value = detail?.value === "shift-enter-submit" ? "shift-enter-submit" : "enter-submit";
      }),
      onPageEvent(PAGE_EVENTS.focusTodoInput, () => {
        setMode("todo_create");
        void nextTick(() => textArea.value?.focus());
      }),
      onAuthUserChange((user, event) => {
        if (user) {
          void loadBoard();
        } else if (event === "SIGNED_OUT") {
          // Whoever ended the session (this page, another view, a refused
          // refresh), the board forgets that account's todos.
          boardSequence += 1;
          forgetAccountTodos();
          publish();
        }
      }),
    );
    // The app may be signing in by itself (the local account): load once that is over.
    void startupSignInSettled().then(() => {
      if (mounted) void loadBoard();
    });
  });
  onBeforeUnmount(() => {
    mounted = false;
    for (const stop of stops.splice(0)) stop();
    // Answers that arrive after the card is gone change nothing.
    extractionSequence += 1;
    boardSequence += 1;
  });

  return {
    committedText,
    interimText,
    mode,
    loading,
    displayText,
    canSubmit,
    submit,
    onInput,
    onKeydown,
    onCompositionStart,
    onCompositionEnd,
  };
}
