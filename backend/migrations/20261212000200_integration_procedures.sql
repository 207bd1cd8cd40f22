-- Remote procedures behind the integration settings and the mail view.
--
-- The token procedures run as the owner (security definer) because only the
-- owner can reach private.external_integration_tokens; each one therefore
-- starts from auth.uid() and touches only that user's rows. All of them use an
-- empty search_path with fully qualified names, and only signed-in users may
-- execute them.

-- Every integration row of the signed-in user, ordered by kind.
create or replace function public.list_external_account_permissions()
returns setof public.external_integrations
language sql
stable
security invoker
set search_path = ''
as $$
  select ei.*
  from public.external_integrations ei
  where ei.user_id = auth.uid()
  order by ei.provider, ei.created_at, ei.id;
$$;

-- The stored provider access token of one integration while it is valid; null
-- when there is none, it has expired, or the integration is not connected.
-- Without an id the user's most recently connected integration of that kind
-- is used.
create or replace function public.get_external_integration_access_token(
  provider_name text,
  integration_id_value text
)
returns text
language plpgsql
stable
security definer
set search_path = ''
as $$
declare
  uid uuid := auth.uid();
  wanted_id text := nullif(btrim(coalesce(integration_id_value, '')), '');
  token text;
begin
  if uid is null then
    raise exception 'sign-in required' using errcode = '42501';
  end if;

  select t.access_token into token
  from public.external_integrations ei
  join private.external_integration_tokens t on t.integration_id = ei.id
  where ei.user_id = uid
    and t.user_id = uid
    and ei.provider = provider_name
    and ei.status = 'connected'
    and (wanted_id is null or ei.id = wanted_id)
    and (t.access_token_expires_at is null or t.access_token_expires_at > now())
  order by ei.connected_at desc nulls last, ei.updated_at desc
  limit 1;

  return token;
end;
$$;

-- Records a completed provider consent: the integration row becomes
-- "connected" and its token is stored (replacing an earlier one). A null
-- refresh token keeps the stored one, since providers send a refresh token
-- only on the first consent.
create or replace function public.store_external_integration_token(
  provider_name text,
  access_token_value text,
  refresh_token_value text,
  access_token_expires_at_value timestamptz,
  scopes_value text[],
  external_account_id_value text,
  display_name_value text
)
returns table (
  id text,
  user_id uuid,
  external_account_id text,
  status text,
  metadata jsonb,
  granted_at timestamptz,
  created_at timestamptz,
  updated_at timestamptz
)
language plpgsql
volatile
security definer
set search_path = ''
as $$
#variable_conflict use_column
declare
  uid uuid := auth.uid();
  kind text := btrim(coalesce(provider_name, ''));
  family text := private.integration_auth_provider(btrim(coalesce(provider_name, '')));
  account text := lower(btrim(coalesce(external_account_id_value, '')));
  granted_scopes text[] := coalesce(
    array(select s from unnest(scopes_value) as s where btrim(coalesce(s, '')) <> ''),
    '{}'
  );
  saved public.external_integrations;
begin
  if uid is null then
    raise exception 'sign-in required' using errcode = '42501';
  end if;
  if family is null or family = 'apple' then
    raise exception 'unknown cloud integration provider: %', provider_name using errcode = '22023';
  end if;
  if btrim(coalesce(access_token_value, '')) = '' then
    raise exception 'access token is required' using errcode = '22023';
  end if;
  if account = '' then
    raise exception 'external account id is required' using errcode = '22023';
  end if;

  insert into public.external_integrations as ei (
    id, user_id, account_id, auth_provider, provider, status, external_account_id,
    display_name, scopes, token_ref, connected_at, granted_at
  )
  values (
    gen_random_uuid()::text, uid, account, family, kind, 'connected', account,
    nullif(btrim(coalesce(display_name_value, '')), ''), granted_scopes, null, now(), now()
  )
  on conflict (user_id, provider, external_account_id) do update
    set auth_provider = excluded.auth_provider,
        status = 'connected',
        display_name = coalesce(excluded.display_name, ei.display_name),
        scopes = excluded.scopes,
        connected_at = excluded.connected_at,
        granted_at = excluded.granted_at
  returning ei.* into saved;

  insert into private.external_integration_tokens as t (
    integration_id, user_id, provider, access_token, refresh_token, access_token_expires_at, scopes
  )
  values (
    saved.id, uid, kind, access_token_value, nullif(refresh_token_value, ''),
    access_token_expires_at_value, granted_scopes
  )
  on conflict (integration_id) do update
    set access_token = excluded.access_token,
        refresh_token = coalesce(excluded.refresh_token, t.refresh_token),
        access_token_expires_at = excluded.access_token_expires_at,
        scopes = excluded.scopes;

  update public.external_integrations as ei
    set token_ref = saved.id
    where ei.id = saved.id
    returning ei.* into saved;

  return query
    select saved.id, saved.user_id, saved.external_account_id, saved.status, saved.metadata,
           saved.granted_at, saved.created_at, saved.updated_at;
end;
$$;

-- Forgets the stored token of one integration (or, without an id, of every
-- integration of that kind) and marks it "not_connected". The row stays so
-- the settings list can show the account as disconnected.
create or replace function public.clear_external_integration_token(
  provider_name text,
  integration_id_value text
)
returns void
language plpgsql
volatile
security definer
set search_path = ''
as $$
declare
  uid uuid := auth.uid();
  wanted_id text := nullif(btrim(coalesce(integration_id_value, '')), '');
begin
  if uid is null then
    raise exception 'sign-in required' using errcode = '42501';
  end if;

  delete from private.external_integration_tokens t
  using public.external_integrations ei
  where t.integration_id = ei.id
    and ei.user_id = uid
    and ei.provider = provider_name
    and (wanted_id is null or ei.id = wanted_id);

  update public.external_integrations ei
    set status = 'not_connected', token_ref = null, connected_at = null
    where ei.user_id = uid
      and ei.provider = provider_name
      and (wanted_id is null or ei.id = wanted_id);
end;
$$;

-- Records a permission granted on this machine (Apple Calendar), which has no
-- provider token. Only local kinds are accepted, so a cloud kind can never be
-- marked connected without a token.
create or replace function public.store_local_external_integration_permission(
  provider_name text,
  external_account_id_value text,
  display_name_value text,
  metadata_value jsonb
)
returns void
language plpgsql
volatile
security definer
set search_path = ''
as $$
declare
  uid uuid := auth.uid();
  kind text := btrim(coalesce(provider_name, ''));
  account text := lower(btrim(coalesce(external_account_id_value, '')));
  details jsonb := coalesce(metadata_value, '{}'::jsonb);
begin
  if uid is null then
    raise exception 'sign-in required' using errcode = '42501';
  end if;
  if private.integration_auth_provider(kind) is distinct from 'apple' then
    raise exception 'not a local integration provider: %', provider_name using errcode = '22023';
  end if;
  if account = '' then
    raise exception 'external account id is required' using errcode = '22023';
  end if;
  if jsonb_typeof(details) <> 'object' then
    raise exception 'metadata must be a JSON object' using errcode = '22023';
  end if;

  insert into public.external_integrations as ei (
    id, user_id, account_id, auth_provider, provider, status, external_account_id,
    display_name, metadata, connected_at, granted_at
  )
  values (
    gen_random_uuid()::text, uid, account, 'apple', kind, 'connected', account,
    nullif(btrim(coalesce(display_name_value, '')), ''), details, now(), now()
  )
  on conflict (user_id, provider, external_account_id) do update
    set status = 'connected',
        display_name = coalesce(excluded.display_name, ei.display_name),
        metadata = ei.metadata || excluded.metadata,
        connected_at = excluded.connected_at,
        granted_at = excluded.granted_at;
end;
$$;

-- Stores the sender addresses a mail integration reported and returns the
-- stored rows in the order given. Entries without an address are skipped; an
-- address listed twice is stored once (first entry wins).
create or replace function public.upsert_mail_sender_addresses(
  integration_id_value text,
  provider_name text,
  sender_addresses jsonb
)
returns table (
  id text,
  permission_id text,
  provider text,
  sender_email text,
  display_name text,
  is_primary boolean,
  is_default boolean,
  verification_status text
)
language plpgsql
volatile
security definer
set search_path = ''
as $$
#variable_conflict use_column
declare
  uid uuid := auth.uid();
  integration public.external_integrations;
begin
  if uid is null then
    raise exception 'sign-in required' using errcode = '42501';
  end if;

  select ei.* into integration
  from public.external_integrations ei
  where ei.user_id = uid and ei.id = btrim(coalesce(integration_id_value, ''));
  if not found then
    raise exception 'integration not found: %', integration_id_value using errcode = '22023';
  end if;
  if provider_name is not null and integration.provider <> provider_name then
    raise exception 'integration % is a % integration, not %',
      integration_id_value, integration.provider, provider_name using errcode = '22023';
  end if;
  if sender_addresses is null or jsonb_typeof(sender_addresses) <> 'array' then
    raise exception 'sender_addresses must be a JSON array' using errcode = '22023';
  end if;

  return query
  with given as (
    select e.value as item, e.ord, btrim(e.value ->> 'senderEmail') as email
    from jsonb_array_elements(sender_addresses) with ordinality as e(value, ord)
    where jsonb_typeof(e.value) = 'object'
      and jsonb_typeof(e.value -> 'senderEmail') = 'string'
      and btrim(e.value ->> 'senderEmail') <> ''
  ),
  first_of_each as (
    select distinct on (lower(g.email)) g.*
    from given g
    order by lower(g.email), g.ord
  ),
  saved as (
    insert into public.mail_sender_addresses as m (
      user_id, permission_id, provider, sender_email, display_name, is_primary, is_default,
      verification_status, metadata
    )
    select
      uid,
      integration.id,
      integration.provider,
      f.email,
      nullif(btrim(coalesce(f.item ->> 'displayName', '')), ''),
      case when jsonb_typeof(f.item -> 'isPrimary') = 'boolean' then (f.item -> 'isPrimary')::boolean else false end,
      case when jsonb_typeof(f.item -> 'isDefault') = 'boolean' then (f.item -> 'isDefault')::boolean else false end,
      nullif(btrim(coalesce(f.item ->> 'verificationStatus', '')), ''),
      case when jsonb_typeof(f.item -> 'metadata') = 'object' then f.item -> 'metadata' else '{}'::jsonb end
    from first_of_each f
    on conflict (permission_id, lower(sender_email)) do update
      set sender_email = excluded.sender_email,
          display_name = excluded.display_name,
          is_primary = excluded.is_primary,
          is_default = excluded.is_default,
          verification_status = excluded.verification_status,
          metadata = excluded.metadata
    returning m.id, m.permission_id, m.provider, m.sender_email, m.display_name,
              m.is_primary, m.is_default, m.verification_status
  )
  select s.id, s.permission_id, s.provider, s.sender_email, s.display_name,
         s.is_primary, s.is_default, s.verification_status
  from saved s
  join first_of_each f on lower(f.email) = lower(s.sender_email)
  order by f.ord;
end;
$$;

-- Signed-in users only: a hosted project grants new functions in `public` to
-- every client role by default, so take that back first.
revoke all on function public.list_external_account_permissions() from public, anon, authenticated, service_role;
revoke all on function public.get_external_integration_access_token(text, text) from public, anon, authenticated, service_role;
revoke all on function public.store_external_integration_token(text, text, text, timestamptz, text[], text, text) from public, anon, authenticated, service_role;
revoke all on function public.clear_external_integration_token(text, text) from public, anon, authenticated, service_role;
revoke all on function public.store_local_external_integration_permission(text, text, text, jsonb) from public, anon, authenticated, service_role;
revoke all on function public.upsert_mail_sender_addresses(text, text, jsonb) from public, anon, authenticated, service_role;

grant execute on function public.list_external_account_permissions() to authenticated;
grant execute on function public.get_external_integration_access_token(text, text) to authenticated;
grant execute on function public.store_external_integration_token(text, text, text, timestamptz, text[], text, text) to authenticated;
grant execute on function public.clear_external_integration_token(text, text) to authenticated;
grant execute on function public.store_local_external_integration_permission(text, text, text, jsonb) to authenticated;
grant execute on function public.upsert_mail_sender_addresses(text, text, jsonb) to authenticated;
