-- The board lists todos in the order they were created. created_at cannot
-- carry that order alone: a clock of coarse resolution (the WebAssembly
-- engine's) gives two rows of one insert the same time. Every row now takes
-- the next number of one sequence as it is inserted, so the rows of one
-- request keep the order they were sent in on every engine, and a later
-- request's rows come after an earlier one's. Clients cannot write it.
alter table public.todos add column created_seq bigint;

-- Rows stored before this keep the order the board showed them in.
alter table public.todos disable trigger todos_set_updated_at;
update public.todos t
  set created_seq = ordered.n
  from (select id, row_number() over (order by created_at, id) as n from public.todos) ordered
  where t.id = ordered.id;
alter table public.todos enable trigger todos_set_updated_at;

alter table public.todos alter column created_seq set not null;
alter table public.todos alter column created_seq add generated always as identity;
select setval(
  pg_get_serial_sequence('public.todos', 'created_seq'),
  coalesce((select max(created_seq) from public.todos), 0) + 1,
  false
);

drop index public.todos_owner_created_at_idx;
create index todos_owner_created_seq_idx on public.todos (owner_id, created_seq);
