import { afterAll, afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { TodoItemState } from "../state/todo";
import { BACKEND_NOT_CONFIGURED, SIGN_IN_REQUIRED, resetBackendClient } from "./client";
import {
  TODO_COLUMNS,
  insertTodos,
  listTodos,
  saveTodoState,
  todoFromRow,
  todoRowForInsert,
  type StoredTodo,
  type TodoDraft,
} from "./todoRepository";

const row = (fields: Record<string, unknown>) => ({
  id: "t1",
  title: "請求書を送る",
  source_text: "明日請求書を送る",
  due_hint: "明日",
  agent_assist_score: 80,
  artifact_kind: "invoice",
  execution_steps: [{ id: "s1", title: "宛先を確認" }],
  completed: true,
  assignee: "agent",
  current_step_id: "s1",
  step_states: { s1: true },
  source: "speech",
  external_id: null,
  created_at: "2026-12-01T00:00:00Z",
  updated_at: "2026-12-01T00:00:00Z",
  ...fields,
});

const full: StoredTodo = {
  todo: {
    id: "t1",
    title: "請求書を送る",
    sourceText: "明日請求書を送る",
    dueHint: "明日",
    agentAssistScore: 80,
    artifactKind: "invoice",
    executionSteps: [{ id: "s1", title: "宛先を確認" }],
  },
  state: { completed: true, assignee: "agent", expanded: false, currentStepId: "s1", steps: { s1: true } },
};

describe("todoFromRow", () => {
  const cases: { name: string; fields: Record<string, unknown>; expected: StoredTodo }[] = [
    { name: "every column set", fields: {}, expected: full },
    { name: "numeric id", fields: { id: 7 }, expected: { ...full, todo: { ...full.todo, id: "7" } } },
    {
      name: "empty source text falls back to the title",
      fields: { source_text: "" },
      expected: { ...full, todo: { ...full.todo, sourceText: "請求書を送る" } },
    },
    { name: "null due hint", fields: { due_hint: null }, expected: { ...full, todo: { ...full.todo, dueHint: null } } },
    {
      name: "unknown artifact kind",
      fields: { artifact_kind: "report" },
      expected: { ...full, todo: { ...full.todo, artifactKind: "none" } },
    },
    {
      name: "execution steps not an array",
      fields: { execution_steps: { id: "s1" } },
      expected: { ...full, todo: { ...full.todo, executionSteps: [] } },
    },
    {
      name: "steps without id or title dropped",
      fields: { execution_steps: [{ id: "", title: "x" }, { id: "s2" }, "s3", { id: "s4", title: "送付" }] },
      expected: { ...full, todo: { ...full.todo, executionSteps: [{ id: "s4", title: "送付" }] } },
    },
    {
      name: "unknown assignee",
      fields: { assignee: "boss" },
      expected: { ...full, state: { ...full.state, assignee: "self" } },
    },
    {
      name: "null current step and step states",
      fields: { current_step_id: null, step_states: null },
      expected: { ...full, state: { completed: true, assignee: "agent", expanded: false, steps: {} } },
    },
    {
      name: "non-boolean step flags",
      fields: { step_states: { s1: "yes", s2: false, "": true } },
      expected: { ...full, state: { ...full.state, steps: { s1: false, s2: false } } },
    },
  ];
  for (const { name, fields, expected } of cases) {
    it(name, () => expect(todoFromRow(row(fields)), name).toEqual(expected));
  }
});

describe("todoRowForInsert", () => {
  const draft: TodoDraft = {
    title: "見積もりを作る",
    sourceText: "",
    dueHint: null,
    agentAssistScore: 72.6,
    artifactKind: "none",
    executionSteps: [],
  };

  it("writes a fresh open todo in the user's own lane", () => {
    expect(todoRowForInsert(draft, "user-1", "speech")).toEqual({
      owner_id: "user-1",
      title: "見積もりを作る",
      source_text: "見積もりを作る",
      due_hint: null,
      agent_assist_score: 73,
      artifact_kind: "none",
      execution_steps: [],
      completed: false,
      assignee: "self",
      step_states: {},
      source: "speech",
    });
  });

  const scores = [
    { score: 140, stored: 100 },
    { score: -3, stored: 0 },
    { score: Number.NaN, stored: 50 },
  ];
  for (const { score, stored } of scores) {
    it(`keeps the score ${score} within the column's range`, () => {
      expect(todoRowForInsert({ ...draft, agentAssistScore: score }, "u", "app").agent_assist_score).toBe(stored);
    });
  }
});

describe("requests", () => {
  const fetchMock = vi.fn<typeof fetch>();

  beforeEach(() => {
    localStorage.clear();
    vi.stubEnv("VITE_SUPABASE_URL", "http://127.0.0.1:54321");
    vi.stubEnv("VITE_SUPABASE_PUBLISHABLE_KEY", "sb_publishable_velmora_local_development_key_1");
    fetchMock.mockReset();
    vi.stubGlobal("fetch", fetchMock);
  });

  afterEach(() => {
    vi.unstubAllEnvs();
  });

  // One client serves these tests, as on a page; only the last one drops it.
  afterAll(resetBackendClient);

  const json = (body: unknown) =>
    new Response(JSON.stringify(body), { status: 200, headers: { "Content-Type": "application/json" } });

  it("inserting an empty list sends nothing and returns nothing", async () => {
    expect(await insertTodos([])).toEqual([]);
    expect(fetchMock).not.toHaveBeenCalled();
  });

  it("inserting without a session fails before any request", async () => {
    await expect(insertTodos([{ ...full.todo }])).rejects.toThrow(SIGN_IN_REQUIRED);
    expect(fetchMock).not.toHaveBeenCalled();
  });

  it("lists with the exact column list, oldest first", async () => {
    fetchMock.mockResolvedValue(json([row({})]));
    expect(await listTodos()).toEqual([full]);
    const url = new URL(String(fetchMock.mock.calls[0]![0]));
    expect(url.pathname).toBe("/rest/v1/todos");
    expect(url.searchParams.get("select")).toBe(TODO_COLUMNS);
    expect(url.searchParams.get("order")).toBe("created_seq.asc");
  });

  it("stores the state without `expanded`, with null and {} for what is absent", async () => {
    fetchMock.mockResolvedValue(json(row({ completed: false, current_step_id: null, step_states: {} })));
    const state: TodoItemState = { completed: false, assignee: "someone", expanded: true };
    await saveTodoState("t1", state);
    const [input, init] = fetchMock.mock.calls[0]!;
    const url = new URL(String(input));
    expect(init?.method).toBe("PATCH");
    expect(url.searchParams.get("id")).toBe("eq.t1");
    expect(url.searchParams.get("select")).toBe(TODO_COLUMNS);
    expect(JSON.parse(String(init?.body))).toEqual({
      completed: false,
      assignee: "someone",
      current_step_id: null,
      step_states: {},
    });
  });

  it("passes a backend error on as it is", async () => {
    fetchMock.mockResolvedValue(
      new Response(
        JSON.stringify({ code: "42501", message: "permission denied for table todos", details: null, hint: null }),
        {
          status: 403,
          headers: { "Content-Type": "application/json" },
        },
      ),
    );
    await expect(listTodos()).rejects.toMatchObject({ code: "42501", message: "permission denied for table todos" });
  });

  it("fails with Supabase未設定 without the settings", async () => {
    vi.stubEnv("VITE_SUPABASE_URL", "");
    resetBackendClient();
    await expect(listTodos()).rejects.toThrow(BACKEND_NOT_CONFIGURED);
    expect(fetchMock).not.toHaveBeenCalled();
  });
});
