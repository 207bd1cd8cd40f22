-- What the backend's token function needs to refresh an expired provider
-- access token: the expired token's integration and refresh token, saving the
-- refreshed token, and marking an integration whose refresh was refused.
--
-- These run only for the service role (the function, with its server-side
-- key), never for a signed-in client: a refresh token must not reach the page.
-- Each takes the user id the function verified from the caller's session.

-- The user's connected integration of that kind (or the given one) whose
-- stored access token has expired, with its refresh token (null when none was
-- stored). Picks the same integration get_external_integration_access_token
-- would when no id is given, minus the expiry condition.
create or replace function public.expired_external_integration_token(
  user_id_value uuid,
  provider_name text,
  integration_id_value text
)
returns table (integration_id text, refresh_token text)
language sql
stable
security definer
set search_path = ''
as $$
  select ei.id, t.refresh_token
  from public.external_integrations ei
  join private.external_integration_tokens t on t.integration_id = ei.id
  where ei.user_id = user_id_value
    and t.user_id = user_id_value
    and ei.provider = provider_name
    and ei.status = 'connected'
    and (nullif(btrim(coalesce(integration_id_value, '')), '') is null
         or ei.id = btrim(integration_id_value))
    and t.access_token_expires_at is not null
    and t.access_token_expires_at <= now()
  order by ei.connected_at desc nulls last, ei.updated_at desc
  limit 1;
$$;

-- Stores a refreshed access token. A null refresh token keeps the stored one
-- (Google sends none on refresh; Microsoft sends a new one).
create or replace function public.store_refreshed_external_integration_token(
  user_id_value uuid,
  integration_id_value text,
  access_token_value text,
  refresh_token_value text,
  access_token_expires_at_value timestamptz
)
returns void
language plpgsql
volatile
security definer
set search_path = ''
as $$
begin
  if btrim(coalesce(access_token_value, '')) = '' then
    raise exception 'access token is required' using errcode = '22023';
  end if;
  update private.external_integration_tokens t
    set access_token = access_token_value,
        refresh_token = coalesce(nullif(refresh_token_value, ''), t.refresh_token),
        access_token_expires_at = access_token_expires_at_value
    where t.integration_id = integration_id_value
      and t.user_id = user_id_value;
end;
$$;

-- The provider refused the refresh token (or there is none): the user must
-- consent again. The stored token goes; the row stays, marked needs_reauth.
create or replace function public.mark_external_integration_needs_reauth(
  user_id_value uuid,
  integration_id_value text
)
returns void
language plpgsql
volatile
security definer
set search_path = ''
as $$
begin
  delete from private.external_integration_tokens t
    where t.integration_id = integration_id_value and t.user_id = user_id_value;
  update public.external_integrations ei
    set status = 'needs_reauth', token_ref = null
    where ei.id = integration_id_value and ei.user_id = user_id_value and ei.status = 'connected';
end;
$$;

revoke all on function public.expired_external_integration_token(uuid, text, text) from public, anon, authenticated, service_role;
revoke all on function public.store_refreshed_external_integration_token(uuid, text, text, text, timestamptz) from public, anon, authenticated, service_role;
revoke all on function public.mark_external_integration_needs_reauth(uuid, text) from public, anon, authenticated, service_role;

grant execute on function public.expired_external_integration_token(uuid, text, text) to service_role;
grant execute on function public.store_refreshed_external_integration_token(uuid, text, text, text, timestamptz) to service_role;
grant execute on function public.mark_external_integration_needs_reauth(uuid, text) to service_role;
