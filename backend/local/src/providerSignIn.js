// Signing in with a provider (Google as "google", Microsoft as "azure"), as
// the hosted auth service does it: /authorize sends the browser to the
// provider's consent, /callback exchanges the provider's code for its tokens,
// finds or creates the user with that provider identity and sends the browser
// back to redirect_to with a PKCE code. The provider's access and refresh
// tokens come back with the session when that code is exchanged.
import { randomBytes, randomUUID } from 'node:crypto';
import { familyOfSignInProvider } from '../../functions/_shared/provider-oauth.js';
import { send } from './http.js';

const FLOW_SECONDS = 600;
// Parameters the page's sign-in passes through to the provider's consent.
const PASSED_THROUGH = ['access_type', 'prompt', 'login_hint', 'hd', 'domain_hint'];

/**
 * Builds the /authorize and /callback handlers. `providers` maps a sign-in
 * provider name ("google", "azure") to its provider config; a provider
 * without one is not enabled. `AuthError` is the auth service's error class.
 */
export function createProviderSignIn({ db, baseUrl, providers, isAllowedRedirect, siteUrl, AuthError, log }) {
  const flows = new Map();

  function enabled(name) {
    const config = providers[name];
    return config && config.clientId ? config : null;
  }

  function callbackUrl() {
    return `${baseUrl()}/auth/v1/callback`;
  }

  /** GET /authorize?provider=&redirect_to=&scopes=&code_challenge=&code_challenge_method= */
  function authorize(res, url) {
    const name = url.searchParams.get('provider') ?? '';
    const config = enabled(name);
    if (!config) throw new AuthError(400, 'validation_failed', 'Unsupported provider: provider is not enabled');
    const requested = url.searchParams.get('redirect_to');
    const redirectTo = requested && isAllowedRedirect(requested) ? requested : siteUrl;
    const challenge = url.searchParams.get('code_challenge') || null;
    const method = (url.searchParams.get('code_challenge_method') || 's256').toLowerCase();
    const scopes = [...config.baseScopes];
    for (const scope of (url.searchParams.get('scopes') ?? '').split(/[\s,]+/)) {
      if (scope && !scopes.includes(scope)) scopes.push(scope);
    }
    const state = randomBytes(24).toString('base64url');
    for (const [key, flow] of flows) if (flow.expiresAt < Date.now()) flows.delete(key);
    flows.set(state, { name, config, redirectTo, challenge, method, expiresAt: Date.now() + FLOW_SECONDS * 1000 });

    const target = new URL(config.endpoints.authorizeUrl);
    target.searchParams.set('client_id', config.clientId);
    target.searchParams.set('redirect_uri', callbackUrl());
    target.searchParams.set('response_type', 'code');
    target.searchParams.set('scope', scopes.join(' '));
    target.searchParams.set('state', state);
    for (const key of PASSED_THROUGH) {
      const value = url.searchParams.get(key);
      if (value) target.searchParams.set(key, value);
    }
    send(res, 302, null, { Location: target.toString() });
  }

  function fail(res, redirectTo, error, description) {
    const target = new URL(redirectTo);
    target.searchParams.set('error', error);
    target.searchParams.set('error_description', description);
    send(res, 303, null, { Location: target.toString() });
  }

  async function exchange(config, code) {
    const form = new URLSearchParams({
      grant_type: 'authorization_code',
      code,
      redirect_uri: callbackUrl(),
      client_id: config.clientId,
    });
    if (config.clientSecret) form.set('client_secret', config.clientSecret);
    const response = await fetch(config.endpoints.tokenUrl, {
      method: 'POST',
      headers: { 'Content-Type': 'application/x-www-form-urlencoded', Accept: 'application/json' },
      body: form.toString(),
    });
    const body = await response.json().catch(() => null);
    if (!response.ok || typeof body?.access_token !== 'string') {
      throw new Error(`code exchange failed: ${body?.error ?? response.status}`);
    }
    const info = await fetch(config.endpoints.userInfoUrl, {
      headers: { Authorization: `Bearer ${body.access_token}`, Accept: 'application/json' },
    });
    const user = await info.json().catch(() => null);
    if (!info.ok || typeof user?.sub !== 'string') throw new Error(`user info failed: ${info.status}`);
    return { tokens: body, user };
  }

  /** Finds the user of the provider identity, or links it to the user with that e-mail, or creates one. */
  async function userForIdentity(tx, name, info) {
    const email =
      String(info.email ?? info.preferred_username ?? '')
        .trim()
        .toLowerCase() || null;
    const identityData = { ...info, email: info.email ?? info.preferred_username ?? null, provider_id: info.sub };
    const found = await tx.query('select user_id from auth.identities where provider = $1 and provider_id = $2', [
      name,
      info.sub,
    ]);
    let userId = found.rows[0]?.user_id ?? null;
    if (!userId && email) {
      const byEmail = await tx.query('select id from auth.users where email = $1', [email]);
      userId = byEmail.rows[0]?.id ?? null;
    }
    if (!userId) {
      const created = await tx.query(
        `insert into auth.users (email, email_confirmed_at, raw_app_meta_data, raw_user_meta_data)
         values ($1, now(), $2::jsonb, $3::jsonb) returning id`,
        [email, JSON.stringify({ provider: name, providers: [name] }), JSON.stringify(identityData)],
      );
      userId = created.rows[0].id;
    } else {
      await tx.query(
        `update auth.users
           set raw_app_meta_data = jsonb_set(raw_app_meta_data, '{providers}',
             (select coalesce(jsonb_agg(distinct p), '[]'::jsonb)
                from jsonb_array_elements_text(coalesce(raw_app_meta_data->'providers', '[]'::jsonb) || to_jsonb($2::text)) p))
         where id = $1`,
        [userId, name],
      );
    }
    await tx.query(
      `insert into auth.identities (user_id, provider, provider_id, identity_data, email, last_sign_in_at)
       values ($1, $2, $3, $4::jsonb, $5, now())
       on conflict (provider, provider_id) do update
         set identity_data = excluded.identity_data, email = excluded.email,
             last_sign_in_at = now(), updated_at = now()`,
      [userId, name, info.sub, JSON.stringify(identityData), email],
    );
    return userId;
  }

  /** GET /callback?code=&state= (or error=): back from the provider's consent. */
  async function callback(res, url, issueSession) {
    const state = url.searchParams.get('state') ?? '';
    const flow = flows.get(state);
    flows.delete(state);
    if (!flow || flow.expiresAt < Date.now()) {
      throw new AuthError(400, 'bad_oauth_state', 'OAuth state parameter missing or invalid');
    }
    const providerError = url.searchParams.get('error');
    if (providerError) {
      return fail(res, flow.redirectTo, providerError, url.searchParams.get('error_description') ?? providerError);
    }
    let exchanged;
    try {
      exchanged = await exchange(flow.config, url.searchParams.get('code') ?? '');
    } catch (error) {
      log(`provider sign-in with ${flow.name} failed: ${error.message}`);
      return fail(res, flow.redirectTo, 'server_error', 'Error exchanging the provider code');
    }
    const providerToken = exchanged.tokens.access_token;
    const providerRefreshToken =
      typeof exchanged.tokens.refresh_token === 'string' ? exchanged.tokens.refresh_token : null;
    const target = new URL(flow.redirectTo);
    await db.asOwner(async (tx) => {
      const userId = await userForIdentity(tx, flow.name, exchanged.user);
      if (flow.challenge) {
        const code = randomUUID();
        await tx.query(
          `insert into auth.flow_state (user_id, auth_code, code_challenge, code_challenge_method, authentication_method,
                                        provider_type, provider_access_token, provider_refresh_token)
           values ($1, $2, $3, $4, 'oauth', $5, $6, $7)`,
          [userId, code, flow.challenge, flow.method, flow.name, providerToken, providerRefreshToken],
        );
        target.searchParams.set('code', code);
      } else {
        const session = await issueSession(tx, userId, { method: 'oauth' });
        const fragment = new URLSearchParams({
          access_token: session.access_token,
          expires_at: String(session.expires_at),
          expires_in: String(session.expires_in),
          refresh_token: session.refresh_token,
          token_type: 'bearer',
          provider_token: providerToken,
        });
        if (providerRefreshToken) fragment.set('provider_refresh_token', providerRefreshToken);
        target.hash = fragment.toString();
      }
    });
    send(res, 303, null, { Location: target.toString() });
  }

  return {
    authorize,
    callback,
    /** Which sign-in providers are enabled, for /settings. */
    isEnabled: (name) => enabled(name) !== null,
    familyOf: familyOfSignInProvider,
  };
}
