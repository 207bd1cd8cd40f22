// Local test providers for Google and Microsoft sign-in: a consent page, codes,
// access and refresh tokens, user info and (Google) token information, laid
// out under one base address each exactly as the real providers' paths are
// (see backend/functions/_shared/provider-oauth.js). They let the whole
// connect flow run on one machine; production points at the real providers.
//
// Test controls (POST, JSON): /test-providers/advance-clock {"seconds": n}
// moves the providers' clock (tokens issued before expire) and calls
// onAdvance so the backend ages what it stored; /test-providers/<family>/revoke
// {"email": e} revokes that account's refresh tokens.
import { randomBytes } from 'node:crypto';
import { readBody, send } from './http.js';

export const TEST_PROVIDERS_PATH = '/test-providers';
export const TEST_CLIENT_SECRET = 'velmora-test-provider-secret';
export const TEST_CLIENTS = { google: 'velmora-test-google-client', microsoft: 'velmora-test-microsoft-client' };
const ACCESS_TOKEN_SECONDS = 3599;
const CODE_SECONDS = 600;

// Graph permissions as Microsoft's access tokens list them in `scp`.
const GRAPH_PREFIX = 'https://graph.microsoft.com/';

const DEFAULT_ACCOUNTS = { google: 'tester@gmail.test', microsoft: 'tester@outlook.test' };
const TITLES = { google: 'Google (test provider)', microsoft: 'Microsoft (test provider)' };

function escapeHtml(text) {
  return String(text).replace(
    /[&<>"']/g,
    (char) => ({ '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' })[char],
  );
}

function base64url(value) {
  return Buffer.from(JSON.stringify(value)).toString('base64url');
}

function token(prefix) {
  return `${prefix}${randomBytes(24).toString('base64url')}`;
}

function subjectOf(family, email) {
  return `${family}-${Buffer.from(email).toString('hex').slice(0, 24)}`;
}

const CORS = { 'Access-Control-Allow-Origin': '*', 'Access-Control-Allow-Headers': 'authorization, content-type' };

/**
 * The test providers' request handler for paths under /test-providers. Returns
 * false for other paths. `onAdvance(seconds)` runs when the clock is moved.
 */
export function createTestProviders({ onAdvance = async () => {} } = {}) {
  let offsetMs = 0;
  const now = () => Date.now() + offsetMs;
  const codes = new Map();
  const accessTokens = new Map();
  const refreshTokens = new Map();

  function consentPage(res, family, params) {
    const scopes = (params.get('scope') ?? '').split(/\s+/).filter(Boolean);
    const email = params.get('login_hint') || DEFAULT_ACCOUNTS[family];
    const hidden = ['client_id', 'redirect_uri', 'state', 'scope', 'response_type']
      .map((name) => `<input type="hidden" name="${name}" value="${escapeHtml(params.get(name) ?? '')}">`)
      .join('');
    const html = `<!doctype html>
<html lang="en"><head><meta charset="utf-8"><title>${TITLES[family]}</title>
<meta name="viewport" content="width=device-width, initial-scale=1"></head>
<body style="font-family: sans-serif; max-width: 32rem; margin: 3rem auto">
<h1>${TITLES[family]}</h1>
<p>${escapeHtml(params.get('client_id') ?? '')} asks for:</p>
<ul>${scopes.map((scope) => `<li>${escapeHtml(scope)}</li>`).join('')}</ul>
<form method="post" action="consent">${hidden}
<label>Account <input id="email" name="email" type="email" value="${escapeHtml(email)}"></label>
<p><button id="allow" name="decision" value="allow" type="submit">Allow</button>
<button id="deny" name="decision" value="deny" type="submit">Deny</button></p>
</form></body></html>`;
    send(res, 200, html, { 'Content-Type': 'text/html; charset=utf-8', 'Cache-Control': 'no-store' });
  }

  function redirectBack(res, redirectUri, params) {
    const target = new URL(redirectUri);
    for (const [name, value] of Object.entries(params)) if (value !== null) target.searchParams.set(name, value);
    send(res, 303, null, { Location: target.toString() });
  }

  async function consent(req, res, family) {
    const form = new URLSearchParams(await readBody(req));
    const redirectUri = form.get('redirect_uri') ?? '';
    const state = form.get('state');
    if (form.get('client_id') !== TEST_CLIENTS[family] || !/^https?:\/\//.test(redirectUri)) {
      return send(res, 400, { error: 'invalid_request' });
    }
    if (form.get('decision') !== 'allow') return redirectBack(res, redirectUri, { error: 'access_denied', state });
    const email = (form.get('email') ?? '').trim().toLowerCase() || DEFAULT_ACCOUNTS[family];
    const code = token('code-');
    codes.set(code, {
      family,
      redirectUri,
      scope: form.get('scope') ?? '',
      email,
      expiresAt: now() + CODE_SECONDS * 1000,
    });
    redirectBack(res, redirectUri, { code, state });
  }

  function issueAccessToken(family, account) {
    const expiresAt = now() + ACCESS_TOKEN_SECONDS * 1000;
    let value;
    if (family === 'microsoft') {
      // Graph access tokens are JWTs whose `scp` lists the permissions by short name.
      const scp = account.scope
        .split(/\s+/)
        .filter(Boolean)
        .map((scope) => (scope.startsWith(GRAPH_PREFIX) ? scope.slice(GRAPH_PREFIX.length) : scope))
        .join(' ');
      value = `${base64url({ typ: 'JWT', alg: 'none' })}.${base64url({
        aud: '00000003-0000-0000-c000-000000000000',
        scp,
        upn: account.email,
        exp: Math.floor(expiresAt / 1000),
        jti: randomBytes(8).toString('hex'),
      })}.${randomBytes(16).toString('base64url')}`;
    } else {
      value = token('ya29.test-');
    }
    accessTokens.set(value, { ...account, family, expiresAt });
    return value;
  }

  async function tokenEndpoint(req, res, family) {
    const form = new URLSearchParams(await readBody(req));
    if (form.get('client_id') !== TEST_CLIENTS[family] || form.get('client_secret') !== TEST_CLIENT_SECRET) {
      return send(res, 401, { error: 'invalid_client' });
    }
    const grant = form.get('grant_type');
    let account;
    let refreshToken = null;
    if (grant === 'authorization_code') {
      const found = codes.get(form.get('code') ?? '');
      codes.delete(form.get('code') ?? '');
      if (
        !found ||
        found.family !== family ||
        found.expiresAt < now() ||
        found.redirectUri !== form.get('redirect_uri')
      ) {
        return send(res, 400, { error: 'invalid_grant', error_description: 'code is invalid or expired' });
      }
      account = { email: found.email, scope: found.scope };
      refreshToken = token('refresh-');
      refreshTokens.set(refreshToken, { ...account, family, revoked: false });
    } else if (grant === 'refresh_token') {
      const found = refreshTokens.get(form.get('refresh_token') ?? '');
      if (!found || found.family !== family || found.revoked) {
        return send(res, 400, { error: 'invalid_grant', error_description: 'refresh token is invalid or revoked' });
      }
      account = { email: found.email, scope: found.scope };
      // Microsoft hands out a new refresh token with every refresh; Google does not.
      if (family === 'microsoft') {
        refreshToken = token('refresh-');
        refreshTokens.set(refreshToken, { ...account, family, revoked: false });
      }
    } else {
      return send(res, 400, { error: 'unsupported_grant_type' });
    }
    const body = {
      access_token: issueAccessToken(family, account),
      token_type: 'Bearer',
      expires_in: ACCESS_TOKEN_SECONDS,
      scope: account.scope,
    };
    if (refreshToken) body.refresh_token = refreshToken;
    send(res, 200, body, { 'Cache-Control': 'no-store' });
  }

  function validAccessToken(value, family) {
    const found = accessTokens.get(value ?? '');
    return found && found.family === family && found.expiresAt > now() ? found : null;
  }

  function userInfo(req, res, family) {
    const header = req.headers.authorization ?? '';
    const found = validAccessToken(header.replace(/^Bearer\s+/i, ''), family);
    if (!found) return send(res, 401, { error: 'invalid_token' });
    const name = found.email.split('@')[0];
    const info = { sub: subjectOf(family, found.email), email: found.email, email_verified: true, name };
    if (family === 'microsoft') info.preferred_username = found.email;
    send(res, 200, info);
  }

  function tokenInfo(res, url) {
    const found = validAccessToken(url.searchParams.get('access_token'), 'google');
    if (!found) return send(res, 400, { error: 'invalid_token', error_description: 'Invalid Value' }, CORS);
    send(
      res,
      200,
      {
        aud: TEST_CLIENTS.google,
        scope: found.scope,
        email: found.email,
        expires_in: String(Math.floor((found.expiresAt - now()) / 1000)),
      },
      CORS,
    );
  }

  async function readJson(req) {
    try {
      return JSON.parse((await readBody(req)) || '{}');
    } catch {
      return {};
    }
  }

  /** Handles a request under /test-providers; false for any other path. */
  return async function handle(req, res, url) {
    if (!url.pathname.startsWith(`${TEST_PROVIDERS_PATH}/`)) return false;
    const rest = url.pathname.slice(TEST_PROVIDERS_PATH.length);
    if (req.method === 'OPTIONS') {
      send(res, 204, null, { ...CORS, 'Access-Control-Allow-Methods': 'GET, POST' });
      return true;
    }
    if (req.method === 'POST' && rest === '/advance-clock') {
      const seconds = Number((await readJson(req)).seconds);
      if (!Number.isFinite(seconds) || seconds <= 0) {
        send(res, 400, { error: 'seconds must be a positive number' });
        return true;
      }
      offsetMs += seconds * 1000;
      await onAdvance(seconds);
      send(res, 200, { offsetSeconds: offsetMs / 1000 });
      return true;
    }
    const google = /^\/google(\/.*)$/.exec(rest);
    const microsoft = /^\/microsoft(?:\/[^/]+)?(\/.*)$/.exec(rest);
    const route = `${req.method} ${google?.[1] ?? ''}`;
    if (google) {
      if (route === 'GET /o/oauth2/v2/auth') consentPage(res, 'google', url.searchParams);
      else if (route === 'POST /o/oauth2/v2/consent') await consent(req, res, 'google');
      else if (route === 'POST /token') await tokenEndpoint(req, res, 'google');
      else if (route === 'GET /v1/userinfo') userInfo(req, res, 'google');
      else if (route === 'GET /tokeninfo') tokenInfo(res, url);
      else if (route === 'POST /revoke') await revoke(req, res, 'google');
      else send(res, 404, { error: 'not_found' });
      return true;
    }
    if (microsoft) {
      const path = microsoft[1];
      if (req.method === 'GET' && path === '/oauth2/v2.0/authorize') consentPage(res, 'microsoft', url.searchParams);
      else if (req.method === 'POST' && path === '/oauth2/v2.0/consent') await consent(req, res, 'microsoft');
      else if (req.method === 'POST' && path === '/oauth2/v2.0/token') await tokenEndpoint(req, res, 'microsoft');
      else if (req.method === 'GET' && rest === '/microsoft/oidc/userinfo') userInfo(req, res, 'microsoft');
      else if (req.method === 'POST' && rest === '/microsoft/revoke') await revoke(req, res, 'microsoft');
      else send(res, 404, { error: 'not_found' });
      return true;
    }
    send(res, 404, { error: 'not_found' });
    return true;
  };

  async function revoke(req, res, family) {
    const email = String((await readJson(req)).email ?? '').toLowerCase();
    let count = 0;
    for (const entry of refreshTokens.values()) {
      if (entry.family === family && entry.email === email && !entry.revoked) {
        entry.revoked = true;
        count += 1;
      }
    }
    send(res, 200, { revoked: count });
  }
}
