// The OAuth providers behind the cloud integrations (Google, Microsoft): where
// their endpoints are, and refreshing an access token with the server-side
// client credentials. Plain JavaScript with no imports, so the hosted Edge
// Function (Deno) and the local backend (Node) run the very same code.

/** @typedef {'google' | 'microsoft'} ProviderFamily */

/**
 * @typedef {object} ProviderEndpoints
 * @property {string} authorizeUrl
 * @property {string} tokenUrl
 * @property {string} userInfoUrl
 */

/**
 * @typedef {object} ProviderConfig
 * @property {ProviderFamily} family
 * @property {ProviderEndpoints} endpoints
 * @property {string} clientId
 * @property {string} clientSecret
 * @property {string[]} baseScopes scopes every sign-in asks for besides the integration's own
 */

/** The family of sign-in each integration kind belongs to; null for kinds without a provider token. */
export function familyOfKind(kind) {
  switch (kind) {
    case "google_mail":
    case "google_calendar":
      return "google";
    case "microsoft_mail":
    case "microsoft_calendar":
      return "microsoft";
    default:
      return null;
  }
}

/** The family a backend sign-in provider name stands for ("azure" is Microsoft). */
export function familyOfSignInProvider(provider) {
  if (provider === "google") return "google";
  if (provider === "azure") return "microsoft";
  return null;
}

function trimSlash(url) {
  return url.replace(/\/+$/, "");
}

/**
 * The endpoints of one provider. A base address replaces the real hosts (for
 * the local test providers); without one the real providers are used.
 * @param {ProviderFamily} family
 * @param {{ baseUrl?: string, tenant?: string }} [options]
 * @returns {ProviderEndpoints}
 */
export function providerEndpoints(
  family,
  { baseUrl = "", tenant = "common" } = {},
) {
  const base = baseUrl ? trimSlash(baseUrl) : "";
  if (family === "google") {
    return base
      ? {
          authorizeUrl: `${base}/o/oauth2/v2/auth`,
          tokenUrl: `${base}/token`,
          userInfoUrl: `${base}/v1/userinfo`,
        }
      : {
          authorizeUrl: "https://accounts.google.com/o/oauth2/v2/auth",
          tokenUrl: "https://oauth2.googleapis.com/token",
          userInfoUrl: "https://openidconnect.googleapis.com/v1/userinfo",
        };
  }
  const login = base || "https://login.microsoftonline.com";
  return {
    authorizeUrl: `${login}/${tenant}/oauth2/v2.0/authorize`,
    tokenUrl: `${login}/${tenant}/oauth2/v2.0/token`,
    userInfoUrl: base
      ? `${base}/oidc/userinfo`
      : "https://graph.microsoft.com/oidc/userinfo",
  };
}

/**
 * The provider settings from environment variables: VELMORA_GOOGLE_CLIENT_ID,
 * VELMORA_GOOGLE_CLIENT_SECRET, VELMORA_GOOGLE_OAUTH_URL (base address) and
 * the same with MICROSOFT, plus VELMORA_MICROSOFT_TENANT (default "common").
 * @param {ProviderFamily} family
 * @param {(name: string) => string | undefined} getEnv
 * @param {{ baseUrl?: string }} [defaults] base address used when the variable is unset
 * @returns {ProviderConfig}
 */
export function providerConfigFromEnv(family, getEnv, defaults = {}) {
  const prefix = family === "google" ? "VELMORA_GOOGLE" : "VELMORA_MICROSOFT";
  const read = (name) => (getEnv(`${prefix}_${name}`) ?? "").trim();
  return {
    family,
    endpoints: providerEndpoints(family, {
      baseUrl: read("OAUTH_URL") || defaults.baseUrl || "",
      tenant: read("TENANT") || "common",
    }),
    clientId: read("CLIENT_ID"),
    clientSecret: read("CLIENT_SECRET"),
    baseScopes:
      family === "google"
        ? ["openid", "email", "profile"]
        : ["openid", "email", "profile", "offline_access"],
  };
}

/** Provider access tokens are stored as expiring this much before the provider says. */
export const EXPIRY_MARGIN_SECONDS = 300;

/** When a token the provider says lives `expiresIn` seconds should count as expired. */
export function storedExpiry(expiresIn, now = Date.now()) {
  const seconds =
    Number.isFinite(expiresIn) && expiresIn > 0 ? expiresIn : 3600;
  return new Date(
    now + Math.max(seconds - EXPIRY_MARGIN_SECONDS, 60) * 1000,
  ).toISOString();
}

/**
 * @typedef {{ ok: true, accessToken: string, refreshToken: string | null, expiresAt: string }
 *   | { ok: false, revoked: boolean, message: string }} RefreshOutcome
 */

/**
 * Asks the provider's token endpoint for a new access token. `revoked` is true
 * when the provider refused the refresh token itself (the user must consent
 * again); false for failures that may pass (network, server errors).
 * @param {ProviderConfig} config
 * @param {string} refreshToken
 * @param {{ fetch?: typeof fetch, now?: number }} [options]
 * @returns {Promise<RefreshOutcome>}
 */
export async function refreshProviderToken(
  config,
  refreshToken,
  { fetch: fetchImpl = fetch, now } = {},
) {
  if (!config.clientId) {
    return {
      ok: false,
      revoked: false,
      message: `no client id is configured for ${config.family}`,
    };
  }
  const form = new URLSearchParams({
    grant_type: "refresh_token",
    refresh_token: refreshToken,
    client_id: config.clientId,
  });
  if (config.clientSecret) form.set("client_secret", config.clientSecret);
  let response;
  try {
    response = await fetchImpl(config.endpoints.tokenUrl, {
      method: "POST",
      headers: {
        "Content-Type": "application/x-www-form-urlencoded",
        Accept: "application/json",
      },
      body: form.toString(),
    });
  } catch (error) {
    return {
      ok: false,
      revoked: false,
      message: `token endpoint unreachable: ${error?.message ?? error}`,
    };
  }
  let body = null;
  try {
    body = await response.json();
  } catch {
    body = null;
  }
  if (
    !response.ok ||
    typeof body?.access_token !== "string" ||
    body.access_token === ""
  ) {
    const code =
      typeof body?.error === "string" ? body.error : `HTTP ${response.status}`;
    // invalid_grant: the refresh token was revoked, expired or never valid.
    const revoked =
      code === "invalid_grant" ||
      code === "unauthorized_client" ||
      response.status === 401;
    return { ok: false, revoked, message: `token refresh refused: ${code}` };
  }
  return {
    ok: true,
    accessToken: body.access_token,
    refreshToken:
      typeof body.refresh_token === "string" && body.refresh_token !== ""
        ? body.refresh_token
        : null,
    expiresAt: storedExpiry(Number(body.expires_in), now),
  };
}

/**
 * @typedef {object} TokenStore
 * @property {(kind: string, integrationId: string | null) => Promise<string | null>} validToken
 *   the stored token while it is valid, as get_external_integration_access_token answers
 * @property {(kind: string, integrationId: string | null) => Promise<{ integrationId: string, refreshToken: string | null } | null>} expiredToken
 *   the connected integration whose stored token expired, with its refresh token
 * @property {(integrationId: string, outcome: { accessToken: string, refreshToken: string | null, expiresAt: string }) => Promise<void>} saveRefreshed
 * @property {(integrationId: string) => Promise<void>} markNeedsReauth
 */

/** A refresh that failed for a reason that may pass; the caller answers with an error. */
export class RefreshUnavailableError extends Error {}

/**
 * The provider access token of one integration (or the user's latest of that
 * kind): the stored one while valid, else a refreshed one. Resolves with null
 * when there is none; an integration whose refresh token the provider refuses
 * (or that has none) turns "needs_reauth". Throws RefreshUnavailableError when
 * the provider could not be asked.
 * @param {{ kind: string, integrationId: string | null, store: TokenStore,
 *   providerConfig: (family: ProviderFamily) => ProviderConfig, fetch?: typeof fetch, now?: number }} request
 * @returns {Promise<string | null>}
 */
export async function freshIntegrationAccessToken({
  kind,
  integrationId,
  store,
  providerConfig,
  fetch: fetchImpl,
  now,
}) {
  const valid = await store.validToken(kind, integrationId);
  if (typeof valid === "string" && valid.trim() !== "") return valid;
  const family = familyOfKind(kind);
  if (family === null) return null;
  const expired = await store.expiredToken(kind, integrationId);
  if (!expired) return null;
  if (!expired.refreshToken) {
    await store.markNeedsReauth(expired.integrationId);
    return null;
  }
  const outcome = await refreshProviderToken(
    providerConfig(family),
    expired.refreshToken,
    {
      fetch: fetchImpl,
      now,
    },
  );
  if (outcome.ok) {
    await store.saveRefreshed(expired.integrationId, outcome);
    return outcome.accessToken;
  }
  if (outcome.revoked) {
    await store.markNeedsReauth(expired.integrationId);
    return null;
  }
  throw new RefreshUnavailableError(outcome.message);
}
