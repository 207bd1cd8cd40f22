// HS256 JSON Web Tokens, the form the hosted backend signs sessions and API
// keys in.
import { createHmac, timingSafeEqual } from 'node:crypto';

const HEADER = base64url(JSON.stringify({ alg: 'HS256', typ: 'JWT' }));

function base64url(text) {
  return Buffer.from(text).toString('base64url');
}

function signature(secret, signingInput) {
  return createHmac('sha256', secret).update(signingInput).digest();
}

/** Returns a signed token for `claims`. */
export function signJwt(claims, secret) {
  const signingInput = `${HEADER}.${base64url(JSON.stringify(claims))}`;
  return `${signingInput}.${signature(secret, signingInput).toString('base64url')}`;
}

/** True when `text` has the three-part shape of a JWT (signed or not). */
export function looksLikeJwt(text) {
  return typeof text === 'string' && /^[\w-]+\.[\w-]+\.[\w-]*$/.test(text);
}

/**
 * Verifies an HS256 token. Returns { claims } or { error } where error is
 * "invalid" (malformed or bad signature) or "expired".
 */
export function verifyJwt(token, secret, nowSeconds = Math.floor(Date.now() / 1000)) {
  if (!looksLikeJwt(token)) return { error: 'invalid' };
  const [headerPart, payloadPart, signaturePart] = token.split('.');
  let header;
  let claims;
  try {
    header = JSON.parse(Buffer.from(headerPart, 'base64url').toString('utf8'));
    claims = JSON.parse(Buffer.from(payloadPart, 'base64url').toString('utf8'));
  } catch {
    return { error: 'invalid' };
  }
  if (header?.alg !== 'HS256' || claims === null || typeof claims !== 'object' || Array.isArray(claims)) {
    return { error: 'invalid' };
  }
  const expected = signature(secret, `${headerPart}.${payloadPart}`);
  const given = Buffer.from(signaturePart, 'base64url');
  if (given.length !== expected.length || !timingSafeEqual(given, expected)) return { error: 'invalid' };
  if (typeof claims.exp === 'number' && claims.exp <= nowSeconds) return { error: 'expired', claims };
  return { claims };
}
