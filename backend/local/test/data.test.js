import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { TODO_COLUMNS, makeClient, signUpUser, startBackend, unwrap } from './support.js';

let backend;
let alice;
let bob;

before(async () => {
  backend = await startBackend();
  alice = await signUpUser(backend, 'alice');
  bob = await signUpUser(backend, 'bob');
});
after(() => backend?.close());

/** A row as the app's todo repository inserts it. */
function todoRow(owner, title, extra = {}) {
  return {
    owner_id: owner.user.id,
    title,
    source_text: `${title} (source)`,
    due_hint: null,
    agent_assist_score: 40,
    artifact_kind: 'none',
    execution_steps: [{ id: 'step-1', title: 'first' }],
    completed: false,
    assignee: 'self',
    step_states: {},
    source: 'app',
    ...extra,
  };
}

function listTodos(user) {
  return user.client.from('todos').select(TODO_COLUMNS).order('created_seq', { ascending: true });
}

describe('todos', () => {
  test('each user lists, inserts, renames and updates only their own todos', async () => {
    const inserted = unwrap(
      await alice.client
        .from('todos')
        .insert([
          todoRow(alice, 'call the bank'),
          todoRow(alice, 'send the invoice', { source: 'speech', artifact_kind: 'invoice' }),
        ])
        .select(TODO_COLUMNS),
    );
    assert.deepEqual(
      inserted.map((row) => row.title),
      ['call the bank', 'send the invoice'],
      'rows come back in order',
    );
    assert.deepEqual(Object.keys(inserted[0]), TODO_COLUMNS.split(','), 'exactly the selected columns');
    const first = inserted[0];
    assert.equal(typeof first.id, 'string');
    assert.deepEqual(first.execution_steps, [{ id: 'step-1', title: 'first' }]);
    assert.deepEqual(first.step_states, {});
    assert.equal(first.current_step_id, null);
    assert.equal(first.external_id, null);

    unwrap(
      await bob.client
        .from('todos')
        .insert([todoRow(bob, "bob's todo")])
        .select(TODO_COLUMNS),
    );

    assert.deepEqual(
      unwrap(await listTodos(alice)).map((row) => row.title),
      ['call the bank', 'send the invoice'],
    );
    assert.deepEqual(
      unwrap(await listTodos(bob)).map((row) => row.title),
      ["bob's todo"],
    );

    const renamed = unwrap(
      await alice.client
        .from('todos')
        .update({ title: 'call the bank today' })
        .eq('id', first.id)
        .select(TODO_COLUMNS)
        .single(),
    );
    assert.equal(renamed.title, 'call the bank today');
    assert.notEqual(renamed.updated_at, first.updated_at, 'updated_at moves on every update');
    assert.equal(renamed.created_at, first.created_at);

    const saved = unwrap(
      await alice.client
        .from('todos')
        .update({ completed: true, assignee: 'agent', current_step_id: 'step-1', step_states: { 'step-1': true } })
        .eq('id', first.id)
        .select(TODO_COLUMNS)
        .single(),
    );
    assert.equal(saved.completed, true);
    assert.equal(saved.assignee, 'agent');
    assert.equal(saved.current_step_id, 'step-1');
    assert.deepEqual(saved.step_states, { 'step-1': true });
  });

  test('todos inserted in one request keep their order on the board', async () => {
    const owner = await signUpUser(backend, 'order');
    const titles = Array.from({ length: 12 }, (_, index) => `step ${String(index + 1).padStart(2, '0')}`).reverse();
    // One clock reading for every row, as a coarse clock gives them: the
    // order must not depend on the time stamps differing.
    const sameTime = '2026-12-12T10:00:00.000Z';
    const batches = [
      titles.slice(0, 8).map((title) => todoRow(owner, title)),
      titles.slice(8).map((title) => todoRow(owner, title, { created_at: sameTime })),
    ];
    for (const batch of batches) {
      const inserted = unwrap(await owner.client.from('todos').insert(batch).select(TODO_COLUMNS));
      assert.deepEqual(
        inserted.map((row) => row.title),
        batch.map((row) => row.title),
        'returned in the order sent',
      );
    }
    assert.deepEqual(
      unwrap(await listTodos(owner)).map((row) => row.title),
      titles,
    );
  });

  test('the creation order is the backend\'s alone', async () => {
    const forged = await alice.client
      .from('todos')
      .insert([todoRow(alice, 'first on the board', { created_seq: 0 })])
      .select('id');
    assert.ok(forged.error, 'a client cannot choose its place');
  });

  test("another user can neither read, change nor delete a user's todos", async () => {
    const [target] = unwrap(
      await alice.client
        .from('todos')
        .insert([todoRow(alice, 'private plan')])
        .select('id,title'),
    );

    assert.deepEqual(unwrap(await bob.client.from('todos').select('id').eq('id', target.id)), [], 'not visible');

    const renamed = await bob.client
      .from('todos')
      .update({ title: 'hijacked' })
      .eq('id', target.id)
      .select('id')
      .single();
    assert.equal(renamed.error?.code, 'PGRST116', 'no row matched');
    assert.deepEqual(
      unwrap(await bob.client.from('todos').update({ completed: true }).eq('id', target.id).select('id')),
      [],
    );

    const deleted = await bob.client.from('todos').delete().eq('id', target.id);
    assert.equal(deleted.error?.code, '42501', 'nobody deletes todos');

    const stillThere = unwrap(
      await alice.client.from('todos').select('id,title,completed').eq('id', target.id).single(),
    );
    assert.deepEqual(stillThere, { id: target.id, title: 'private plan', completed: false });
  });

  test('writes that would break ownership or the row shape are refused', async () => {
    const [own] = unwrap(
      await bob.client
        .from('todos')
        .insert([todoRow(bob, 'mine')])
        .select('id'),
    );
    const cases = [
      {
        name: "insert with another user's owner_id",
        run: () => bob.client.from('todos').insert([todoRow(alice, 'planted')]),
        code: '42501',
        status: 403,
      },
      {
        name: 'move a todo to another owner',
        run: () => bob.client.from('todos').update({ owner_id: alice.user.id }).eq('id', own.id),
        code: '42501',
        status: 403,
      },
      {
        name: 'unknown assignee',
        run: () => bob.client.from('todos').insert([todoRow(bob, 'odd', { assignee: 'boss' })]),
        code: '23514',
        status: 400,
      },
      {
        name: 'score above 100',
        run: () => bob.client.from('todos').insert([todoRow(bob, 'odd', { agent_assist_score: 101 })]),
        code: '23514',
        status: 400,
      },
      {
        name: 'unknown column',
        run: () => bob.client.from('todos').insert([{ ...todoRow(bob, 'odd'), colour: 'red' }]),
        code: 'PGRST204',
        status: 400,
      },
      {
        name: 'signed-out caller',
        run: () => makeClient(backend.url, backend.publishableKey).from('todos').select('id'),
        code: '42501',
        status: 401,
      },
    ];
    for (const c of cases) {
      const { error, status } = await c.run();
      assert.equal(error?.code, c.code, c.name);
      assert.equal(status, c.status, c.name);
    }
    assert.deepEqual(
      unwrap(await listTodos(alice)).filter((row) => row.title === 'planted'),
      [],
    );
  });
});

describe('documents', () => {
  function documentRow(owner, title, filePath = 'notes/plan.md') {
    return {
      owner_id: owner.user.id,
      title,
      file_path: filePath,
      layout: 'SimpleArticleLayout',
      status: 'draft',
      latest_history_id: null,
      metadata: { localUpdatedAt: '2026-01-02T03:04:05Z' },
    };
  }

  test('upsert on (owner_id, file_path) keeps one row per user and file', async () => {
    for (const title of ['Plan', 'Plan v2']) {
      unwrap(
        await alice.client.from('documents').upsert(documentRow(alice, title), { onConflict: 'owner_id,file_path' }),
      );
    }
    unwrap(
      await bob.client.from('documents').upsert(documentRow(bob, "Bob's plan"), { onConflict: 'owner_id,file_path' }),
    );

    const aliceRows = unwrap(await alice.client.from('documents').select('title,file_path,metadata'));
    assert.deepEqual(aliceRows, [
      { title: 'Plan v2', file_path: 'notes/plan.md', metadata: { localUpdatedAt: '2026-01-02T03:04:05Z' } },
    ]);
    assert.deepEqual(unwrap(await bob.client.from('documents').select('title')), [{ title: "Bob's plan" }]);

    const hijack = await bob.client
      .from('documents')
      .upsert(documentRow(alice, 'overwritten'), { onConflict: 'owner_id,file_path' });
    assert.equal(hijack.error?.code, '42501', "an upsert aimed at another user's row is refused");
    assert.equal(unwrap(await alice.client.from('documents').select('title').single()).title, 'Plan v2');
  });
});
