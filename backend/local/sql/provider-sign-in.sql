-- Provider sign-in (Google, Microsoft) on the local backend: what a hosted
-- project's auth schema already has for it. Run on every start, so it also
-- reaches databases made before provider sign-in existed; every statement is
-- safe to repeat.

-- One row per provider account linked to a user.
create table if not exists auth.identities (
  id uuid primary key default gen_random_uuid(),
  user_id uuid not null references auth.users (id) on delete cascade,
  provider text not null,
  provider_id text not null,
  identity_data jsonb not null default '{}'::jsonb,
  email text,
  last_sign_in_at timestamptz,
  created_at timestamptz not null default now(),
  updated_at timestamptz not null default now(),
  unique (provider, provider_id)
);

-- The provider's tokens ride with the PKCE flow until the code is exchanged.
alter table auth.flow_state add column if not exists provider_type text;
alter table auth.flow_state add column if not exists provider_access_token text;
alter table auth.flow_state add column if not exists provider_refresh_token text;
