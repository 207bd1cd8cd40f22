-- Todos and document metadata, one set of rows per signed-in user.
--
-- Every table turns on row-level security and grants the `authenticated` role
-- only the statements the app issues; `anon` gets nothing. The explicit revokes
-- undo the broad default privileges a hosted project gives to new objects in
-- `public`.

-- Helpers that clients must never call directly live in `private`, which is not
-- an exposed schema and grants nothing to the client roles.
create schema if not exists private;
revoke all on schema private from public;

create or replace function private.set_updated_at()
returns trigger
language plpgsql
set search_path = ''
as $$
begin
  new.updated_at := now();
  return new;
end;
$$;

revoke all on function private.set_updated_at() from public;

-- todos -----------------------------------------------------------------------

create table public.todos (
  id text primary key default gen_random_uuid()::text,
  owner_id uuid not null default auth.uid() references auth.users (id) on delete cascade,
  title text not null,
  source_text text not null default '',
  due_hint text,
  agent_assist_score integer not null default 0
    check (agent_assist_score between 0 and 100),
  artifact_kind text not null default 'none'
    check (artifact_kind in ('invoice', 'none')),
  execution_steps jsonb not null default '[]'::jsonb
    check (jsonb_typeof(execution_steps) = 'array'),
  completed boolean not null default false,
  assignee text not null default 'self'
    check (assignee in ('self', 'someone', 'agent')),
  current_step_id text,
  step_states jsonb not null default '{}'::jsonb
    check (jsonb_typeof(step_states) = 'object'),
  source text not null default 'app'
    check (source in ('app', 'speech')),
  external_id text,
  created_at timestamptz not null default now(),
  updated_at timestamptz not null default now()
);

-- The board lists a user's todos oldest first.
create index todos_owner_created_at_idx on public.todos (owner_id, created_at);

create trigger todos_set_updated_at
  before update on public.todos
  for each row execute function private.set_updated_at();

alter table public.todos enable row level security;

create policy "todos: owner reads"
  on public.todos for select to authenticated
  using (owner_id = (select auth.uid()));

create policy "todos: owner inserts"
  on public.todos for insert to authenticated
  with check (owner_id = (select auth.uid()));

create policy "todos: owner updates"
  on public.todos for update to authenticated
  using (owner_id = (select auth.uid()))
  with check (owner_id = (select auth.uid()));

-- The app never deletes todos, so no role gets DELETE. Row keys, the owner and
-- the time stamps are not updatable by clients.
revoke all on table public.todos from anon, authenticated;
grant select, insert on table public.todos to authenticated;
grant update (
  title, source_text, due_hint, agent_assist_score, artifact_kind, execution_steps,
  completed, assignee, current_step_id, step_states, source, external_id
) on table public.todos to authenticated;

-- documents -------------------------------------------------------------------

-- One metadata row per Markdown file of the user; the file itself stays on disk.
create table public.documents (
  id text primary key default gen_random_uuid()::text,
  owner_id uuid not null default auth.uid() references auth.users (id) on delete cascade,
  title text not null default '',
  file_path text not null,
  layout text,
  status text,
  latest_history_id text,
  metadata jsonb not null default '{}'::jsonb
    check (jsonb_typeof(metadata) = 'object'),
  created_at timestamptz not null default now(),
  updated_at timestamptz not null default now(),
  constraint documents_owner_file_path_key unique (owner_id, file_path)
);

create trigger documents_set_updated_at
  before update on public.documents
  for each row execute function private.set_updated_at();

alter table public.documents enable row level security;

create policy "documents: owner reads"
  on public.documents for select to authenticated
  using (owner_id = (select auth.uid()));

create policy "documents: owner inserts"
  on public.documents for insert to authenticated
  with check (owner_id = (select auth.uid()));

create policy "documents: owner updates"
  on public.documents for update to authenticated
  using (owner_id = (select auth.uid()))
  with check (owner_id = (select auth.uid()));

-- Written by upsert on (owner_id, file_path): the conflict update sets every
-- column of the payload, the key columns included.
revoke all on table public.documents from anon, authenticated;
grant select, insert on table public.documents to authenticated;
grant update (
  owner_id, title, file_path, layout, status, latest_history_id, metadata
) on table public.documents to authenticated;
