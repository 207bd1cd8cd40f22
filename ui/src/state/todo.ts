import { createLocalId } from "./localId";
import { isRecord, nonBlankText } from "./text";

export type ArtifactKind = "invoice" | "none";

export interface TodoExecutionStep {
  id: string;
  title: string;
}

/** One todo as the views show it: the core's todo draft plus its row id. */
export interface Todo {
  /** The backend row id; a local id only for entries restored without one. */
  id: string;
  title: string;
  sourceText: string;
  dueHint: string | null;
  /** 0 to 100: how far the assistant can help carry the todo out. */
  agentAssistScore: number;
  artifactKind: ArtifactKind;
  executionSteps: TodoExecutionStep[];
}

export type TodoAssignee = "self" | "someone" | "agent";

export const TODO_ASSIGNEES: readonly TodoAssignee[] = ["self", "someone", "agent"];

/** Per-todo view state, keyed by todo id. */
export interface TodoItemState {
  completed: boolean;
  /** The lane the todo sits in. */
  assignee: TodoAssignee;
  /** Whether the card is expanded; at most one todo is. */
  expanded: boolean;
  currentStepId?: string;
  steps?: Record<string, boolean>;
}

export const DEFAULT_AGENT_ASSIST_SCORE = 50;

/** Returns the state a todo has when it has no entry of its own. */
export function defaultTodoItemState(): TodoItemState {
  return { completed: false, assignee: "self", expanded: false };
}

/** A score in 0-100; anything that is not a finite number reads as the default. */
export function normalizeScore(value: unknown): number {
  if (typeof value !== "number" || !Number.isFinite(value)) return DEFAULT_AGENT_ASSIST_SCORE;
  return Math.min(100, Math.max(0, value));
}

/** The steps that have a non-blank id and title. */
export function normalizeSteps(value: unknown): TodoExecutionStep[] {
  if (!Array.isArray(value)) return [];
  const steps: TodoExecutionStep[] = [];
  for (const entry of value) {
    if (!isRecord(entry)) continue;
    const id = nonBlankText(entry.id);
    const title = nonBlankText(entry.title);
    if (id !== null && title !== null) steps.push({ id, title });
  }
  return steps;
}

function readId(value: unknown): string | null {
  if (typeof value === "number" && Number.isFinite(value)) return String(value);
  return typeof value === "string" && nonBlankText(value) !== null ? value : null;
}

/**
 * Returns the value as a Todo, or null when it is not an object or its title is
 * blank. A missing id gets a local id; a missing source text falls back to the title.
 */
export function normalizeTodo(value: unknown): Todo | null {
  if (!isRecord(value)) return null;
  const title = nonBlankText(value.title);
  if (title === null) return null;
  const id = readId(value.id) ?? createLocalId();
  return {
    id,
    title,
    sourceText: nonBlankText(value.sourceText) ?? title,
    dueHint: nonBlankText(value.dueHint),
    agentAssistScore: normalizeScore(value.agentAssistScore),
    artifactKind: value.artifactKind === "invoice" ? "invoice" : "none",
    executionSteps: normalizeSteps(value.executionSteps),
  };
}

/** Returns the value as a TodoItemState; anything unreadable takes its default. */
export function normalizeTodoItemState(value: unknown): TodoItemState {
  if (!isRecord(value)) return defaultTodoItemState();
  const state: TodoItemState = {
    completed: value.completed === true,
    assignee: TODO_ASSIGNEES.includes(value.assignee as TodoAssignee) ? (value.assignee as TodoAssignee) : "self",
    expanded: value.expanded === true,
  };
  if (typeof value.currentStepId === "string" && value.currentStepId !== "") {
    state.currentStepId = value.currentStepId;
  }
  if (isRecord(value.steps)) {
    const steps: Record<string, boolean> = {};
    for (const [stepId, flag] of Object.entries(value.steps)) {
      if (stepId !== "") steps[stepId] = flag === true;
    }
    state.steps = steps;
  }
  return state;
}
