-- Todos inserted in one request all got the transaction's start time from
-- now(), so the board's order (by created_at) among them was arbitrary. The
-- clock at each row's insert keeps them in the order they were sent.
alter table public.todos alter column created_at set default clock_timestamp();
