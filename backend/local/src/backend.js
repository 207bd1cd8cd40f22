// The local backend: one HTTP server on 127.0.0.1 that answers the hosted
// backend's auth (/auth/v1) and REST (/rest/v1) APIs from an in-process
// Postgres running the project's migrations.
import http from 'node:http';
import { createAuthService } from './auth.js';
import { CLIENT_ROLES, MIGRATIONS_DIR, openDatabase } from './database.js';
import { bearerToken, handleCors, makeOriginPolicy, send } from './http.js';
import { looksLikeJwt, signJwt, verifyJwt } from './jwt.js';
import { providerConfigFromEnv } from '../../functions/_shared/provider-oauth.js';
import { createFunctions } from './functions.js';
import { provisionLocalAccount } from './localAccount.js';
import { handleRest } from './rest.js';
import { createStaticHandler } from './static.js';
import { TEST_CLIENTS, TEST_CLIENT_SECRET, TEST_PROVIDERS_PATH, createTestProviders } from './testProviders.js';

/**
 * The publishable key the local backend accepts. It is public by nature (it
 * ships in the page); it only says "this request comes from the app".
 */
export const LOCAL_PUBLISHABLE_KEY = 'sb_publishable_velmora_local_development_key_1';
export const DEFAULT_PORT = 54321;
export const DEFAULT_SITE_URL = 'velmora://app/';

// Auth routes a browser opens directly (links, provider redirects): the
// hosted gateway serves them without an API key.
const OPEN_AUTH_ROUTES = new Set(['GET /verify', 'GET /authorize', 'GET /callback', 'GET /health']);

/**
 * The provider settings of one family: from the environment (see
 * providerConfigFromEnv), else, with the test providers on, the local test
 * provider and its client.
 */
function providerSettings(family, env, testBase) {
  const fromEnv = providerConfigFromEnv(family, (name) => env[name], {
    baseUrl: testBase ? `${testBase}/${family}` : '',
  });
  if (testBase && !fromEnv.clientId) {
    return { ...fromEnv, clientId: TEST_CLIENTS[family], clientSecret: TEST_CLIENT_SECRET };
  }
  return fromEnv;
}

/** A redirect target e-mailed links may use: the app's scheme or a loopback page. */
function makeRedirectPolicy(siteUrl, extraRedirects) {
  const prefixes = [siteUrl, ...extraRedirects].filter(Boolean);
  return (candidate) => {
    let url;
    try {
      url = new URL(candidate);
    } catch {
      return false;
    }
    if (url.protocol === 'velmora:') return true;
    if (
      (url.protocol === 'http:' || url.protocol === 'https:') &&
      ['127.0.0.1', 'localhost', '[::1]'].includes(url.hostname)
    ) {
      return true;
    }
    return prefixes.some((prefix) => candidate.startsWith(prefix));
  };
}

function gatewayError(res, message, hint) {
  send(res, 401, { message, hint });
}

/**
 * Starts the backend. Options: port (0 picks a free one), dataDir ('' keeps
 * everything in memory), jwtSecret, siteUrl, corsOrigins and redirectUrls
 * (extra allowed values), migrationsDir, staticDir (a built UI folder served
 * at every path outside the APIs; '' serves none), testProviders (serve the
 * local Google and Microsoft test providers and sign in with them unless the
 * environment names other providers), localAccount ({ file, loginName }: make
 * sure this machine user's account exists and write its sign-in to `file`,
 * readable by its owner only, before resolving), env (where provider settings
 * are read, default process.env), log (a line printer).
 * Resolves to { url, port, publishableKey, anonKey, mailbox, db, close() }.
 */
export async function startLocalBackend({
  port = DEFAULT_PORT,
  dataDir = '',
  jwtSecret,
  siteUrl = DEFAULT_SITE_URL,
  corsOrigins = [],
  redirectUrls = [],
  migrationsDir = MIGRATIONS_DIR,
  publishableKey = LOCAL_PUBLISHABLE_KEY,
  accessTokenSeconds = 3600,
  staticDir = '',
  testProviders = false,
  localAccount = null,
  env = process.env,
  log = () => {},
} = {}) {
  if (typeof jwtSecret !== 'string' || jwtSecret.length < 32) {
    throw new Error('the JWT secret must be at least 32 characters');
  }
  const db = await openDatabase({ dataDir, migrationsDir });
  // The legacy form of the anonymous key: a JWT with role "anon".
  const anonKey = signJwt({ iss: 'velmora-local', role: 'anon', iat: 1767225600, exp: 4922899200 }, jwtSecret);
  const mailbox = [];
  let address = null;
  const baseUrl = () => `http://127.0.0.1:${address.port}`;
  const isAllowedOrigin = makeOriginPolicy(corsOrigins);
  const serveStatic = staticDir ? createStaticHandler(staticDir) : null;
  const testBase = () => (testProviders ? `${baseUrl()}${TEST_PROVIDERS_PATH}` : '');
  const providerConfig = (family) => providerSettings(family, env, testBase());
  const serveTestProviders = testProviders
    ? createTestProviders({
        // The providers' clock moved: what the backend stored ages with it.
        onAdvance: (seconds) =>
          db.asOwner((tx) =>
            tx.query(
              `update private.external_integration_tokens
                 set access_token_expires_at = access_token_expires_at - make_interval(secs => $1)
               where access_token_expires_at is not null`,
              [seconds],
            ),
          ),
      })
    : null;
  const handleFunction = createFunctions({ db, providerConfig, log });
  const handleAuth = createAuthService({
    db,
    jwtSecret,
    baseUrl,
    siteUrl,
    isAllowedRedirect: makeRedirectPolicy(siteUrl, redirectUrls),
    mailbox,
    log,
    accessTokenSeconds,
    providers: {
      get google() {
        return providerConfig('google');
      },
      get azure() {
        return providerConfig('microsoft');
      },
    },
  });

  /** The API key must be the publishable key or a JWT we signed (anon or service role). */
  function apiKeyIsValid(key) {
    if (key === publishableKey) return true;
    if (!looksLikeJwt(key)) return false;
    const { claims, error } = verifyJwt(key, jwtSecret);
    return !error && (claims.role === 'anon' || claims.role === 'service_role');
  }

  /** The database role and claims a REST request runs with, or an error answer. */
  function restCaller(req) {
    const token = bearerToken(req);
    if (token === null || token === publishableKey) {
      return { caller: { role: 'anon', claims: { role: 'anon' } } };
    }
    if (!looksLikeJwt(token)) {
      return { error: { code: 'PGRST301', details: null, hint: null, message: 'Expected 3 parts in JWT; got 1' } };
    }
    const { claims, error } = verifyJwt(token, jwtSecret);
    if (error === 'expired') return { error: { code: 'PGRST303', details: null, hint: null, message: 'JWT expired' } };
    if (error)
      return { error: { code: 'PGRST301', details: null, hint: null, message: 'JWSError JWSInvalidSignature' } };
    const role = typeof claims.role === 'string' ? claims.role : 'anon';
    if (!CLIENT_ROLES.has(role)) {
      return { error: { code: 'PGRST301', details: null, hint: null, message: `role "${role}" is not allowed` } };
    }
    return { caller: { role, claims } };
  }

  async function route(req, res) {
    if (handleCors(req, res, isAllowedOrigin)) return;
    const url = new URL(req.url, baseUrl());
    const match = /^\/(auth|rest|functions)\/v1(\/.*)?$/.exec(url.pathname);
    if (!match) {
      if (serveTestProviders && (await serveTestProviders(req, res, url))) return;
      if (serveStatic && (await serveStatic(req, res, url))) return;
      send(res, 404, { message: 'no Route matched with those values' });
      return;
    }
    const [, service, rest = '/'] = match;
    const subpath = rest.replace(/\/+$/, '') || '/';
    const apiKey = req.headers.apikey ?? url.searchParams.get('apikey');
    const open = service === 'auth' && OPEN_AUTH_ROUTES.has(`${req.method} ${subpath}`);
    if (!open) {
      if (!apiKey)
        return gatewayError(res, 'No API key found in request', 'No `apikey` request header or url param was found.');
      if (!apiKeyIsValid(apiKey))
        return gatewayError(res, 'Invalid API key', 'Double check your Supabase `anon` or `service_role` API key.');
    }
    if (service === 'auth') {
      await handleAuth({ req, res, url, subpath });
      return;
    }
    const { caller, error } = restCaller(req);
    if (error) {
      send(res, 401, error, {
        'WWW-Authenticate': `Bearer error="invalid_token", error_description="${error.message}"`,
      });
      return;
    }
    caller.method = req.method;
    caller.path = url.pathname;
    if (service === 'functions') {
      await handleFunction({ req, res, name: subpath.slice(1), caller });
      return;
    }
    await handleRest({ req, res, url, subpath, db, caller });
  }

  const server = http.createServer((req, res) => {
    const started = Date.now();
    res.on('finish', () =>
      log(`${req.method} ${req.url.split('?')[0]} ${res.statusCode} ${Date.now() - started}ms`, 'request'),
    );
    route(req, res).catch((error) => {
      log(`internal error: ${error?.stack ?? error}`);
      send(res, 500, { message: 'internal error in the local backend' });
    });
  });
  server.keepAliveTimeout = 5000;

  await new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(port, '127.0.0.1', () => {
      server.off('error', reject);
      resolve();
    });
  }).catch(async (error) => {
    await db.close().catch(() => {});
    throw error;
  });
  address = server.address();

  let closing = null;
  const close = () => {
    closing ??= (async () => {
      await new Promise((resolve) => {
        server.close(() => resolve());
        server.closeAllConnections?.();
      });
      await db.close();
    })();
    return closing;
  };
  if (localAccount) {
    // Before the caller hears that the server is ready, so that a started app
    // always finds the file.
    try {
      const account = await provisionLocalAccount({ db, url: baseUrl(), ...localAccount });
      log(`Local account: ${account.email}${account.created ? ' (new)' : ''}`);
    } catch (error) {
      await close();
      throw error;
    }
  }
  return {
    url: baseUrl(),
    port: address.port,
    publishableKey,
    anonKey,
    mailbox,
    db,
    /** Stops accepting requests, then closes the database. */
    close,
  };
}
