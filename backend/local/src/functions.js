// The backend functions a hosted project runs as Edge Functions, under
// /functions/v1/<name>, with the same shared code as backend/functions.
// external-integration-access-token: the provider access token of one
// integration, refreshed with the provider when the stored one has expired.
import { RefreshUnavailableError, freshIntegrationAccessToken } from '../../functions/_shared/provider-oauth.js';
import { HttpError, parseJsonBody, readBody, send } from './http.js';

function firstRow(result) {
  return result.rows[0] ?? null;
}

/**
 * Builds the /functions/v1 handler. `providerConfig(family)` gives the
 * provider settings; `caller` is the verified request caller (role, claims).
 */
export function createFunctions({ db, providerConfig, log = () => {} }) {
  async function accessToken(req, res, caller) {
    const userId = caller.role === 'authenticated' ? caller.claims?.sub : null;
    if (typeof userId !== 'string' || userId === '') {
      return send(res, 401, { message: 'sign-in required', code: '42501' });
    }
    const body = parseJsonBody(await readBody(req), () => new HttpError(400, 'the body must be JSON'));
    const kind = typeof body?.provider_name === 'string' ? body.provider_name : '';
    const integrationId = typeof body?.integration_id_value === 'string' ? body.integration_id_value : null;
    const asService = (work) => db.asClient({ role: 'service_role', claims: { role: 'service_role' } }, work);
    try {
      const token = await freshIntegrationAccessToken({
        kind,
        integrationId,
        providerConfig,
        store: {
          validToken: (k, id) =>
            db
              .asClient({ role: caller.role, claims: caller.claims, method: 'POST', path: req.url }, (tx) =>
                tx.query('select public.get_external_integration_access_token($1, $2) as token', [k, id]),
              )
              .then((result) => firstRow(result)?.token ?? null),
          expiredToken: (k, id) =>
            asService((tx) =>
              tx.query('select * from public.expired_external_integration_token($1, $2, $3)', [userId, k, id]),
            ).then((result) => {
              const row = firstRow(result);
              return row ? { integrationId: row.integration_id, refreshToken: row.refresh_token ?? null } : null;
            }),
          saveRefreshed: (id, outcome) =>
            asService((tx) =>
              tx.query('select public.store_refreshed_external_integration_token($1, $2, $3, $4, $5)', [
                userId,
                id,
                outcome.accessToken,
                outcome.refreshToken,
                outcome.expiresAt,
              ]),
            ).then(() => log(`refreshed the provider token of integration ${id}`)),
          markNeedsReauth: (id) =>
            asService((tx) =>
              tx.query('select public.mark_external_integration_needs_reauth($1, $2)', [userId, id]),
            ).then(() => log(`integration ${id} needs the user to connect again`)),
        },
      });
      send(res, 200, JSON.stringify(token), { 'Content-Type': 'application/json' });
    } catch (error) {
      if (error instanceof RefreshUnavailableError) {
        return send(res, 502, { message: error.message, code: 'refresh_unavailable' });
      }
      // Database errors keep the shape the page's procedures answer with.
      send(res, 400, { message: error?.message ?? String(error), code: error?.code ?? null });
    }
  }

  /** Handles one request under /functions/v1 (`name` is the function's name). */
  return async function handleFunction({ req, res, name, caller }) {
    if (name === 'external-integration-access-token' && req.method === 'POST') {
      return accessToken(req, res, caller);
    }
    send(res, 404, { message: `Function not found: ${name}`, code: 'NOT_FOUND' });
  };
}
