// The part of the hosted auth service (GoTrue) the app's client library uses,
// under /auth/v1: e-mail sign-up and password sign-in, refresh-token
// rotation, PKCE code exchange (codes come from e-mailed sign-in links), the
// current user, and sign-out. Sessions are HS256 JWTs whose claims row-level
// security reads through auth.uid().
import { createHash, randomBytes, randomUUID, scrypt as scryptCallback, timingSafeEqual } from 'node:crypto';
import { promisify } from 'node:util';
import { HttpError, bearerToken, parseJsonBody, readBody, send } from './http.js';
import { signJwt, verifyJwt } from './jwt.js';
import { createProviderSignIn } from './providerSignIn.js';

const scrypt = promisify(scryptCallback);

const API_VERSION = '2024-01-01';
const MIN_PASSWORD_LENGTH = 6;
// A refresh token used twice within this window (two tabs refreshing at once)
// still works; later reuse is treated as theft and ends the session.
const REFRESH_REUSE_SECONDS = 10;
const FLOW_STATE_TTL_SECONDS = 300;
const LINK_TTL_SECONDS = 3600;
const EMAIL_PATTERN = /^[^\s@]+@[^\s@]+\.[^\s@]+$/;

/** An auth failure; rendered in the error shape the caller's client expects. */
export class AuthError extends Error {
  constructor(status, errorCode, message, extra = {}) {
    super(message);
    this.status = status;
    this.errorCode = errorCode;
    this.extra = extra;
  }
}

function usesVersionedErrors(req) {
  const version = req.headers['x-supabase-api-version'];
  return typeof version === 'string' && version >= API_VERSION;
}

function sendAuthError(req, res, error) {
  if (usesVersionedErrors(req)) {
    send(
      res,
      error.status,
      { code: error.errorCode, message: error.message, ...error.extra },
      { 'X-Supabase-Api-Version': API_VERSION },
    );
  } else {
    send(res, error.status, { code: error.status, error_code: error.errorCode, msg: error.message, ...error.extra });
  }
}

function iso(value) {
  if (value === null || value === undefined) return null;
  return (value instanceof Date ? value : new Date(value)).toISOString();
}

/** A password hash in the form stored in auth.users.encrypted_password. */
export async function hashPassword(password) {
  const salt = randomBytes(16);
  const key = await scrypt(password, salt, 32);
  return `scrypt$${salt.toString('base64')}$${key.toString('base64')}`;
}

/** True when the password matches a stored hash. */
export async function passwordMatches(password, stored) {
  if (typeof stored !== 'string' || !stored.startsWith('scrypt$')) return false;
  const [, saltText, keyText] = stored.split('$');
  const expected = Buffer.from(keyText, 'base64');
  const actual = await scrypt(password, Buffer.from(saltText, 'base64'), expected.length);
  return timingSafeEqual(actual, expected);
}

function sha256(text) {
  return createHash('sha256').update(text).digest();
}

function normaliseEmail(value) {
  const email = typeof value === 'string' ? value.trim().toLowerCase() : '';
  if (!EMAIL_PATTERN.test(email)) {
    throw new AuthError(400, 'validation_failed', 'Unable to validate email address: invalid format');
  }
  return email;
}

function identityJson(row) {
  return {
    identity_id: row.id,
    id: row.provider_id,
    user_id: row.user_id,
    identity_data: row.identity_data ?? {},
    provider: row.provider,
    last_sign_in_at: iso(row.last_sign_in_at),
    created_at: iso(row.created_at),
    updated_at: iso(row.updated_at),
    email: row.email,
  };
}

/** The user of that id with the provider identities linked to it, as GoTrue returns it. */
async function loadUserJson(tx, userId) {
  const { rows } = await tx.query('select * from auth.users where id = $1', [userId]);
  if (!rows.length) return null;
  const identities = await tx.query('select * from auth.identities where user_id = $1 order by created_at', [userId]);
  return userJson(rows[0], identities.rows);
}

/**
 * The user object GoTrue returns, built from an auth.users row and its
 * provider identities; the e-mail identity is listed for users who signed up
 * or in with their e-mail.
 */
export function userJson(row, providerIdentities = []) {
  const createdAt = iso(row.created_at);
  const updatedAt = iso(row.updated_at);
  const lastSignIn = iso(row.last_sign_in_at);
  return {
    id: row.id,
    aud: row.aud,
    role: row.role,
    email: row.email,
    email_confirmed_at: iso(row.email_confirmed_at),
    phone: '',
    confirmed_at: iso(row.email_confirmed_at),
    last_sign_in_at: lastSignIn,
    app_metadata: row.raw_app_meta_data ?? {},
    user_metadata: row.raw_user_meta_data ?? {},
    identities: [
      ...(providerIdentities.length === 0 || (row.raw_app_meta_data?.providers ?? []).includes('email')
        ? [
            {
              identity_id: row.id,
              id: row.id,
              user_id: row.id,
              identity_data: {
                email: row.email,
                email_verified: row.email_confirmed_at !== null,
                phone_verified: false,
                sub: row.id,
              },
              provider: 'email',
              last_sign_in_at: lastSignIn,
              created_at: createdAt,
              updated_at: updatedAt,
              email: row.email,
            },
          ]
        : []),
      ...providerIdentities.map(identityJson),
    ],
    created_at: createdAt,
    updated_at: updatedAt,
    is_anonymous: row.is_anonymous,
  };
}

/**
 * Builds the /auth/v1 handler.
 * `baseUrl()` is the server's own address; `isAllowedRedirect(url)` guards
 * where e-mailed links may send the browser; `mailbox` collects the messages
 * a hosted project would e-mail.
 */
export function createAuthService({
  db,
  jwtSecret,
  baseUrl,
  siteUrl,
  isAllowedRedirect,
  mailbox,
  log,
  accessTokenSeconds = 3600,
  providers = {},
}) {
  function accessToken(user, sessionId, method) {
    const now = Math.floor(Date.now() / 1000);
    const claims = {
      aud: 'authenticated',
      exp: now + accessTokenSeconds,
      iat: now,
      iss: `${baseUrl()}/auth/v1`,
      sub: user.id,
      email: user.email,
      phone: '',
      app_metadata: user.raw_app_meta_data ?? {},
      user_metadata: user.raw_user_meta_data ?? {},
      role: 'authenticated',
      aal: 'aal1',
      amr: [{ method, timestamp: now }],
      session_id: sessionId,
      is_anonymous: false,
    };
    return { token: signJwt(claims, jwtSecret), expiresAt: claims.exp };
  }

  /** Starts (or continues) a session and returns GoTrue's session object. */
  async function issueSession(
    tx,
    userId,
    { sessionId = null, parent = null, method = 'password', signIn = true } = {},
  ) {
    let id = sessionId;
    if (!id) {
      const { rows } = await tx.query('insert into auth.sessions (user_id) values ($1) returning id', [userId]);
      id = rows[0].id;
    } else {
      await tx.query('update auth.sessions set updated_at = now() where id = $1', [id]);
    }
    if (signIn) await tx.query('update auth.users set last_sign_in_at = now() where id = $1', [userId]);
    const refreshToken = randomBytes(24).toString('base64url');
    await tx.query('insert into auth.refresh_tokens (token, user_id, session_id, parent) values ($1, $2, $3, $4)', [
      refreshToken,
      userId,
      id,
      parent,
    ]);
    const { rows } = await tx.query('select * from auth.users where id = $1', [userId]);
    const user = rows[0];
    const access = accessToken(user, id, method);
    return {
      access_token: access.token,
      token_type: 'bearer',
      expires_in: accessTokenSeconds,
      expires_at: access.expiresAt,
      refresh_token: refreshToken,
      user: await loadUserJson(tx, userId),
    };
  }

  function resolveRedirect(candidate) {
    return typeof candidate === 'string' && candidate !== '' && isAllowedRedirect(candidate) ? candidate : siteUrl;
  }

  async function readJson(req) {
    const body = parseJsonBody(
      await readBody(req),
      () => new AuthError(400, 'bad_json', 'Could not parse request body as JSON'),
    );
    if (body === undefined) return {};
    if (body === null || typeof body !== 'object' || Array.isArray(body)) {
      throw new AuthError(400, 'bad_json', 'Could not parse request body as JSON');
    }
    return body;
  }

  /** Verifies the bearer JWT of a user request; returns its claims. */
  function requireUserClaims(req) {
    const token = bearerToken(req);
    if (!token) throw new AuthError(401, 'no_authorization', 'This endpoint requires a valid Bearer token');
    const { claims, error } = verifyJwt(token, jwtSecret);
    if (error === 'expired') {
      throw new AuthError(
        403,
        'bad_jwt',
        'invalid JWT: unable to parse or verify signature, token has invalid claims: token is expired',
      );
    }
    if (error)
      throw new AuthError(403, 'bad_jwt', 'invalid JWT: unable to parse or verify signature, signature is invalid');
    if (typeof claims.sub !== 'string' || claims.sub === '') {
      throw new AuthError(403, 'bad_jwt', 'invalid claim: missing sub claim');
    }
    return claims;
  }

  async function signup(req, url) {
    const body = await readJson(req);
    const email = normaliseEmail(body.email);
    const password = typeof body.password === 'string' ? body.password : '';
    if (password === '') throw new AuthError(422, 'validation_failed', 'Signup requires a valid password');
    if (password.length < MIN_PASSWORD_LENGTH) {
      throw new AuthError(422, 'weak_password', `Password should be at least ${MIN_PASSWORD_LENGTH} characters.`, {
        weak_password: { reasons: ['length'] },
      });
    }
    const metadata = body.data && typeof body.data === 'object' && !Array.isArray(body.data) ? body.data : {};
    const passwordHash = await hashPassword(password);
    // E-mail is confirmed at once (no mail server here), so sign-up returns a
    // session right away, as a hosted project with auto-confirm does.
    return db.asOwner(async (tx) => {
      const existing = await tx.query('select 1 from auth.users where email = $1', [email]);
      if (existing.rows.length) throw new AuthError(422, 'user_already_exists', 'User already registered');
      const { rows } = await tx.query(
        `insert into auth.users (email, encrypted_password, email_confirmed_at, raw_app_meta_data, raw_user_meta_data)
         values ($1, $2, now(), $3::jsonb, $4::jsonb) returning id`,
        [email, passwordHash, JSON.stringify({ provider: 'email', providers: ['email'] }), JSON.stringify(metadata)],
      );
      return issueSession(tx, rows[0].id, { method: 'password' });
    });
  }

  async function passwordGrant(req) {
    const body = await readJson(req);
    if (typeof body.email !== 'string' || body.email.trim() === '') {
      throw new AuthError(400, 'validation_failed', 'missing email or phone');
    }
    const email = body.email.trim().toLowerCase();
    const password = typeof body.password === 'string' ? body.password : '';
    const { rows } = await db.asOwner((tx) =>
      tx.query('select id, encrypted_password from auth.users where email = $1', [email]),
    );
    const user = rows[0];
    if (!user || !(await passwordMatches(password, user.encrypted_password))) {
      throw new AuthError(400, 'invalid_credentials', 'Invalid login credentials');
    }
    return db.asOwner((tx) => issueSession(tx, user.id, { method: 'password' }));
  }

  async function refreshGrant(req) {
    const body = await readJson(req);
    const token = typeof body.refresh_token === 'string' ? body.refresh_token : '';
    if (token === '') throw new AuthError(400, 'validation_failed', 'refresh_token required');
    return db
      .asOwner(async (tx) => {
        const { rows } = await tx.query(
          `select rt.user_id, rt.session_id, rt.revoked, extract(epoch from now() - rt.updated_at) as age
         from auth.refresh_tokens rt where rt.token = $1`,
          [token],
        );
        const found = rows[0];
        if (!found)
          throw new AuthError(400, 'refresh_token_not_found', 'Invalid Refresh Token: Refresh Token Not Found');
        if (found.revoked && Number(found.age) > REFRESH_REUSE_SECONDS) {
          await tx.query('delete from auth.sessions where id = $1', [found.session_id]);
          return { reused: true };
        }
        if (!found.revoked) {
          await tx.query('update auth.refresh_tokens set revoked = true, updated_at = now() where token = $1', [token]);
        }
        return issueSession(tx, found.user_id, {
          sessionId: found.session_id,
          parent: token,
          method: 'password',
          signIn: false,
        });
      })
      .then((result) => {
        // The session was ended above in a committed transaction; only then fail.
        if (result.reused)
          throw new AuthError(400, 'refresh_token_already_used', 'Invalid Refresh Token: Already Used');
        return result;
      });
  }

  async function pkceGrant(req) {
    const body = await readJson(req);
    const code = typeof body.auth_code === 'string' ? body.auth_code : '';
    const verifier = typeof body.code_verifier === 'string' ? body.code_verifier : '';
    if (code === '' || verifier === '') {
      throw new AuthError(
        400,
        'validation_failed',
        'invalid request: both auth code and code verifier should be non-empty',
      );
    }
    const outcome = await db.asOwner(async (tx) => {
      const { rows } = await tx.query(
        `select id, user_id, code_challenge, code_challenge_method, authentication_method,
                provider_access_token, provider_refresh_token,
                extract(epoch from now() - updated_at) as age
         from auth.flow_state where auth_code = $1`,
        [code],
      );
      const flow = rows[0];
      if (!flow)
        return { error: new AuthError(404, 'flow_state_not_found', 'invalid flow state, no valid flow state found') };
      // A code is good for one exchange, whatever its outcome.
      await tx.query('delete from auth.flow_state where id = $1', [flow.id]);
      if (Number(flow.age) > FLOW_STATE_TTL_SECONDS) {
        return { error: new AuthError(400, 'flow_state_expired', 'invalid flow state, flow state has expired') };
      }
      const expected = flow.code_challenge_method === 's256' ? sha256(verifier).toString('base64url') : verifier;
      const a = Buffer.from(expected);
      const b = Buffer.from(flow.code_challenge);
      if (a.length !== b.length || !timingSafeEqual(a, b)) {
        return {
          error: new AuthError(
            403,
            'bad_code_verifier',
            'code challenge does not match previously saved code verifier',
          ),
        };
      }
      const session = await issueSession(tx, flow.user_id, {
        method: flow.authentication_method === 'magiclink' ? 'otp' : flow.authentication_method,
      });
      // A provider sign-in hands the provider's tokens over with the session, once.
      if (flow.provider_access_token) {
        session.provider_token = flow.provider_access_token;
        session.provider_refresh_token = flow.provider_refresh_token ?? null;
      }
      return { session };
    });
    if (outcome.error) throw outcome.error;
    return outcome.session;
  }

  async function getUser(req) {
    const claims = requireUserClaims(req);
    const { rows: users } = await db.asOwner(async (tx) => {
      if (claims.session_id) {
        const session = await tx.query('select 1 from auth.sessions where id = $1', [claims.session_id]);
        if (!session.rows.length)
          throw new AuthError(403, 'session_not_found', 'Session from session_id claim in JWT does not exist');
      }
      const user = await loadUserJson(tx, claims.sub);
      return { rows: user ? [user] : [] };
    });
    if (!users.length) throw new AuthError(403, 'user_not_found', 'User from sub claim in JWT does not exist');
    return users[0];
  }

  async function logout(req, url) {
    const claims = requireUserClaims(req);
    const scope = url.searchParams.get('scope') ?? 'global';
    if (!['global', 'local', 'others'].includes(scope)) {
      throw new AuthError(400, 'validation_failed', 'Unsupported logout scope');
    }
    await db.asOwner(async (tx) => {
      if (scope === 'global') await tx.query('delete from auth.sessions where user_id = $1', [claims.sub]);
      else if (scope === 'local')
        await tx.query('delete from auth.sessions where id = $1', [claims.session_id ?? null]);
      else
        await tx.query('delete from auth.sessions where user_id = $1 and id <> $2', [
          claims.sub,
          claims.session_id ?? null,
        ]);
    });
  }

  /** Sends (into the mailbox) a one-time sign-in link; PKCE when a challenge is given. */
  async function sendSignInLink(req, url) {
    const body = await readJson(req);
    const email = normaliseEmail(body.email);
    const challenge =
      typeof body.code_challenge === 'string' && body.code_challenge !== '' ? body.code_challenge : null;
    const method = String(body.code_challenge_method ?? 's256').toLowerCase();
    if (challenge && method !== 's256' && method !== 'plain') {
      throw new AuthError(400, 'validation_failed', 'Unsupported code challenge method');
    }
    const redirectTo = resolveRedirect(url.searchParams.get('redirect_to'));
    const token = randomBytes(24).toString('hex');
    await db.asOwner(async (tx) => {
      let { rows } = await tx.query('select id from auth.users where email = $1', [email]);
      if (!rows.length) {
        if (body.create_user === false) throw new AuthError(422, 'otp_disabled', 'Signups not allowed for otp');
        const metadata = body.data && typeof body.data === 'object' && !Array.isArray(body.data) ? body.data : {};
        ({ rows } = await tx.query(
          `insert into auth.users (email, raw_app_meta_data, raw_user_meta_data) values ($1, $2::jsonb, $3::jsonb) returning id`,
          [email, JSON.stringify({ provider: 'email', providers: ['email'] }), JSON.stringify(metadata)],
        ));
      }
      const userId = rows[0].id;
      let flowStateId = null;
      if (challenge) {
        const flow = await tx.query(
          `insert into auth.flow_state (user_id, code_challenge, code_challenge_method, authentication_method)
           values ($1, $2, $3, 'magiclink') returning id`,
          [userId, challenge, method],
        );
        flowStateId = flow.rows[0].id;
      }
      await tx.query(
        `insert into auth.one_time_tokens (user_id, token_type, token_hash, flow_state_id, redirect_to)
         values ($1, 'magiclink', $2, $3, $4)`,
        [userId, sha256(token).toString('hex'), flowStateId, redirectTo],
      );
    });
    const link = `${baseUrl()}/auth/v1/verify?token=${token}&type=magiclink&redirect_to=${encodeURIComponent(redirectTo)}`;
    mailbox.push({ to: email, type: 'magiclink', link, sentAt: new Date().toISOString() });
    log(`Sign-in link for ${email}: ${link}`);
    return {};
  }

  /** Follows an e-mailed link: redirects with a PKCE code or with the session in the fragment. */
  async function verifyLink(req, res, url) {
    const type = url.searchParams.get('type');
    const token = url.searchParams.get('token') ?? '';
    const requested = url.searchParams.get('redirect_to');
    const outcome = await db.asOwner(async (tx) => {
      const { rows } = await tx.query(
        `select id, user_id, flow_state_id, redirect_to, extract(epoch from now() - created_at) as age
         from auth.one_time_tokens where token_hash = $1 and token_type = $2`,
        [sha256(token).toString('hex'), type === 'signup' ? 'magiclink' : String(type)],
      );
      const link = rows[0];
      if (!link || Number(link.age) > LINK_TTL_SECONDS) {
        if (link) await tx.query('delete from auth.one_time_tokens where id = $1', [link.id]);
        return { expired: true };
      }
      await tx.query('delete from auth.one_time_tokens where id = $1', [link.id]);
      await tx.query('update auth.users set email_confirmed_at = coalesce(email_confirmed_at, now()) where id = $1', [
        link.user_id,
      ]);
      const target = requested && isAllowedRedirect(requested) ? requested : link.redirect_to;
      if (link.flow_state_id) {
        const code = randomUUID();
        await tx.query('update auth.flow_state set auth_code = $1, updated_at = now() where id = $2', [
          code,
          link.flow_state_id,
        ]);
        return { target, query: { code } };
      }
      const session = await issueSession(tx, link.user_id, { method: 'otp' });
      return {
        target,
        fragment: {
          access_token: session.access_token,
          expires_at: String(session.expires_at),
          expires_in: String(session.expires_in),
          refresh_token: session.refresh_token,
          token_type: 'bearer',
          type: 'magiclink',
        },
      };
    });
    if (outcome.expired) {
      const target = new URL(resolveRedirect(requested));
      target.hash = new URLSearchParams({
        error: 'access_denied',
        error_code: 'otp_expired',
        error_description: 'Email link is invalid or has expired',
      }).toString();
      send(res, 303, null, { Location: target.toString() });
      return;
    }
    const target = new URL(outcome.target);
    if (outcome.query) for (const [key, value] of Object.entries(outcome.query)) target.searchParams.set(key, value);
    if (outcome.fragment) target.hash = new URLSearchParams(outcome.fragment).toString();
    send(res, 303, null, { Location: target.toString() });
  }

  function settings() {
    return {
      external: {
        email: true,
        phone: false,
        anonymous_users: false,
        google: providerSignIn.isEnabled('google'),
        azure: providerSignIn.isEnabled('azure'),
        slack: false,
        slack_oidc: false,
      },
      disable_signup: false,
      mailer_autoconfirm: true,
      phone_autoconfirm: false,
      sms_provider: '',
      saml_enabled: false,
    };
  }

  const providerSignIn = createProviderSignIn({
    db,
    baseUrl,
    providers,
    isAllowedRedirect,
    siteUrl,
    AuthError,
    log,
  });

  /** Handles one request under /auth/v1 (`subpath` is the rest of the path). */
  return async function handleAuth({ req, res, url, subpath }) {
    const versionHeaders = usesVersionedErrors(req) ? { 'X-Supabase-Api-Version': API_VERSION } : {};
    try {
      const route = `${req.method} ${subpath}`;
      if (route === 'POST /signup') return send(res, 200, await signup(req, url), versionHeaders);
      if (route === 'POST /token') {
        const grant = url.searchParams.get('grant_type');
        if (grant === 'password') return send(res, 200, await passwordGrant(req), versionHeaders);
        if (grant === 'refresh_token') return send(res, 200, await refreshGrant(req), versionHeaders);
        if (grant === 'pkce') return send(res, 200, await pkceGrant(req), versionHeaders);
        throw new AuthError(400, 'validation_failed', `unsupported grant_type: ${grant ?? ''}`);
      }
      if (route === 'GET /user') return send(res, 200, await getUser(req), versionHeaders);
      if (route === 'POST /logout') {
        await logout(req, url);
        return send(res, 204, null, versionHeaders);
      }
      if (route === 'POST /otp') return send(res, 200, await sendSignInLink(req, url), versionHeaders);
      if (route === 'GET /verify') return await verifyLink(req, res, url);
      if (route === 'GET /settings') return send(res, 200, settings(), versionHeaders);
      if (route === 'GET /health')
        return send(res, 200, { name: 'GoTrue', description: 'Velmora local auth', version: 'local' });
      if (route === 'GET /authorize') return providerSignIn.authorize(res, url);
      if (route === 'GET /callback') return await providerSignIn.callback(res, url, issueSession);
      throw new AuthError(404, 'not_found', `Not available on the local backend: ${req.method} /auth/v1${subpath}`);
    } catch (error) {
      if (error instanceof AuthError) return sendAuthError(req, res, error);
      if (error instanceof HttpError)
        return send(res, error.status, { code: error.status, msg: error.message }, error.headers);
      throw error;
    }
  };
}
