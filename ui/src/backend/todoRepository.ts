import {
  TODO_ASSIGNEES,
  normalizeScore,
  normalizeSteps,
  type Todo,
  type TodoAssignee,
  type TodoItemState,
} from "../state/todo";
import { isRecord, nonBlankText } from "../state/text";
import { SIGN_IN_REQUIRED, requireBackendClient } from "./client";
import { ensureSession } from "./auth";

// The user's todos in the backend's `todos` table. Row access rules live in the
// backend: nothing here filters by owner. Todos are never deleted.

/** The columns every todo query selects. */
export const TODO_COLUMNS =
  "id,title,source_text,due_hint,agent_assist_score,artifact_kind,execution_steps,completed,assignee,current_step_id,step_states,source,external_id,created_at,updated_at";

/** A todo as the extraction returns it: a Todo without its row id. */
export type TodoDraft = Omit<Todo, "id">;

/** Where a todo came from: "speech" for voice extraction, "app" otherwise. */
export type TodoSource = "app" | "speech";

/** One stored todo with its view state (`expanded` always false). */
export interface StoredTodo {
  todo: Todo;
  state: TodoItemState;
}

/** Maps a selected `todos` row to its Todo and TodoItemState. */
export function todoFromRow(row: unknown): StoredTodo {
  const record = isRecord(row) ? row : {};
  const title = typeof record.title === "string" ? record.title : "";
  const todo: Todo = {
    id: typeof record.id === "number" ? String(record.id) : typeof record.id === "string" ? record.id : "",
    title,
    sourceText: nonBlankText(record.source_text) !== null ? (record.source_text as string) : title,
    dueHint: nonBlankText(record.due_hint) !== null ? (record.due_hint as string) : null,
    agentAssistScore: normalizeScore(record.agent_assist_score),
    artifactKind: record.artifact_kind === "invoice" ? "invoice" : "none",
    executionSteps: normalizeSteps(record.execution_steps),
  };
  const steps: Record<string, boolean> = {};
  if (isRecord(record.step_states)) {
    for (const [stepId, flag] of Object.entries(record.step_states)) {
      if (stepId !== "") steps[stepId] = flag === true;
    }
  }
  const state: TodoItemState = {
    completed: record.completed === true,
    assignee: TODO_ASSIGNEES.includes(record.assignee as TodoAssignee) ? (record.assignee as TodoAssignee) : "self",
    expanded: false,
    steps,
  };
  if (typeof record.current_step_id === "string" && record.current_step_id !== "") {
    state.currentStepId = record.current_step_id;
  }
  return { todo, state };
}

/** The row inserted for a draft: a fresh, open todo in the user's own lane. */
export function todoRowForInsert(draft: TodoDraft, ownerId: string, source: TodoSource): Record<string, unknown> {
  return {
    owner_id: ownerId,
    title: draft.title,
    source_text: nonBlankText(draft.sourceText) !== null ? draft.sourceText : draft.title,
    due_hint: draft.dueHint ?? null,
    // The column is an integer from 0 to 100; a fractional score would be refused.
    agent_assist_score: Math.round(normalizeScore(draft.agentAssistScore)),
    artifact_kind: draft.artifactKind === "invoice" ? "invoice" : "none",
    execution_steps: Array.isArray(draft.executionSteps) ? draft.executionSteps : [],
    completed: false,
    assignee: "self",
    step_states: {},
    source,
  };
}

function rowsOf(data: unknown): StoredTodo[] {
  return Array.isArray(data) ? data.map(todoFromRow) : [];
}

/**
 * All of the user's todos, oldest first. The backend numbers rows as it
 * creates them (`created_seq`); unlike `created_at`, that number differs for
 * every row of one insert, so a batch stays in the order it was sent.
 */
export async function listTodos(): Promise<StoredTodo[]> {
  const { data, error } = await requireBackendClient()
    .from("todos")
    .select(TODO_COLUMNS)
    .order("created_seq", { ascending: true });
  if (error) throw error;
  return rowsOf(data);
}

/**
 * Inserts one row per draft in one request and resolves with the inserted
 * todos in the order the backend returns them. An empty list sends nothing.
 */
export async function insertTodos(drafts: readonly TodoDraft[], source: TodoSource = "app"): Promise<StoredTodo[]> {
  if (drafts.length === 0) return [];
  const client = requireBackendClient();
  const ownerId = (await ensureSession())?.user?.id;
  if (!ownerId) throw new Error(SIGN_IN_REQUIRED);
  const { data, error } = await client
    .from("todos")
    .insert(drafts.map((draft) => todoRowForInsert(draft, ownerId, source)))
    .select(TODO_COLUMNS);
  if (error) throw error;
  return rowsOf(data);
}

/** Renames the todo and resolves with it as stored. */
export async function renameTodo(id: string, title: string): Promise<StoredTodo> {
  const { data, error } = await requireBackendClient()
    .from("todos")
    .update({ title })
    .eq("id", id)
    .select(TODO_COLUMNS)
    .single();
  if (error) throw error;
  return todoFromRow(data);
}

/** Stores the todo's view state (everything but `expanded`) and resolves with it as stored. */
export async function saveTodoState(id: string, state: TodoItemState): Promise<StoredTodo> {
  const { data, error } = await requireBackendClient()
    .from("todos")
    .update({
      completed: state.completed,
      assignee: state.assignee,
      current_step_id: state.currentStepId || null,
      step_states: state.steps ?? {},
    })
    .eq("id", id)
    .select(TODO_COLUMNS)
    .single();
  if (error) throw error;
  return todoFromRow(data);
}
