-- Connected external accounts, their provider tokens and mail sender addresses.
--
-- Clients only read integration rows; every write goes through the procedures
-- in the next migration. Provider tokens live in `private`, which no client role
-- can reach, so no table select can ever return one.

-- The family of sign-in a kind of integration belongs to; null for unknown kinds.
create or replace function private.integration_auth_provider(kind text)
returns text
language sql
immutable
set search_path = ''
as $$
  select case kind
    when 'google_calendar' then 'google'
    when 'google_mail' then 'google'
    when 'microsoft_mail' then 'microsoft'
    when 'microsoft_calendar' then 'microsoft'
    when 'slack' then 'slack'
    when 'apple_calendar' then 'apple'
  end;
$$;

revoke all on function private.integration_auth_provider(text) from public;

-- external_integrations ---------------------------------------------------------

-- One row per connected account and capability (kind).
create table public.external_integrations (
  id text primary key default gen_random_uuid()::text,
  user_id uuid not null default auth.uid() references auth.users (id) on delete cascade,
  account_id text,
  auth_provider text,
  provider text not null check (provider in (
    'google_calendar', 'google_mail', 'microsoft_mail', 'microsoft_calendar', 'slack', 'apple_calendar'
  )),
  status text not null default 'not_connected'
    check (status in ('connected', 'needs_reauth', 'not_connected')),
  external_account_id text not null,
  display_name text,
  scopes text[] not null default '{}',
  metadata jsonb not null default '{}'::jsonb
    check (jsonb_typeof(metadata) = 'object'),
  -- Names the stored token (the integration id) while one is stored.
  token_ref text,
  connected_at timestamptz,
  granted_at timestamptz,
  created_at timestamptz not null default now(),
  updated_at timestamptz not null default now(),
  constraint external_integrations_account_key unique (user_id, provider, external_account_id)
);

create trigger external_integrations_set_updated_at
  before update on public.external_integrations
  for each row execute function private.set_updated_at();

alter table public.external_integrations enable row level security;

create policy "external_integrations: owner reads"
  on public.external_integrations for select to authenticated
  using (user_id = (select auth.uid()));

revoke all on table public.external_integrations from anon, authenticated;
grant select on table public.external_integrations to authenticated;

-- provider tokens ---------------------------------------------------------------

create table private.external_integration_tokens (
  integration_id text primary key
    references public.external_integrations (id) on delete cascade,
  user_id uuid not null references auth.users (id) on delete cascade,
  provider text not null,
  access_token text not null,
  refresh_token text,
  -- Null when the provider gave no expiry; such a token counts as valid.
  access_token_expires_at timestamptz,
  scopes text[] not null default '{}',
  created_at timestamptz not null default now(),
  updated_at timestamptz not null default now()
);

create trigger external_integration_tokens_set_updated_at
  before update on private.external_integration_tokens
  for each row execute function private.set_updated_at();

-- No policies: with row-level security on, even a role that was granted the
-- table by mistake would see no rows.
alter table private.external_integration_tokens enable row level security;
revoke all on table private.external_integration_tokens from public;

-- mail sender addresses -----------------------------------------------------------

-- The addresses a mail integration may send as, written by
-- upsert_mail_sender_addresses.
create table public.mail_sender_addresses (
  id text primary key default gen_random_uuid()::text,
  user_id uuid not null default auth.uid() references auth.users (id) on delete cascade,
  permission_id text not null
    references public.external_integrations (id) on delete cascade,
  provider text not null,
  sender_email text not null check (btrim(sender_email) <> ''),
  display_name text,
  is_primary boolean not null default false,
  is_default boolean not null default false,
  verification_status text,
  metadata jsonb not null default '{}'::jsonb
    check (jsonb_typeof(metadata) = 'object'),
  created_at timestamptz not null default now(),
  updated_at timestamptz not null default now()
);

-- An address appears once per integration whatever its letter case.
create unique index mail_sender_addresses_permission_email_key
  on public.mail_sender_addresses (permission_id, lower(sender_email));

create trigger mail_sender_addresses_set_updated_at
  before update on public.mail_sender_addresses
  for each row execute function private.set_updated_at();

alter table public.mail_sender_addresses enable row level security;

create policy "mail_sender_addresses: owner reads"
  on public.mail_sender_addresses for select to authenticated
  using (user_id = (select auth.uid()));

revoke all on table public.mail_sender_addresses from anon, authenticated;
grant select on table public.mail_sender_addresses to authenticated;
