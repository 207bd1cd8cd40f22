// Small HTTP helpers shared by the auth and REST handlers.

export const MAX_BODY_BYTES = 1024 * 1024;

/** An error that is already an HTTP answer: status, JSON body and headers. */
export class HttpError extends Error {
  constructor(status, body, headers = {}) {
    super(typeof body?.message === 'string' ? body.message : `HTTP ${status}`);
    this.status = status;
    this.body = body;
    this.headers = headers;
  }
}

/** Reads the request body as text, refusing bodies over MAX_BODY_BYTES. */
export function readBody(req) {
  return new Promise((resolve, reject) => {
    const chunks = [];
    let size = 0;
    req.on('data', (chunk) => {
      size += chunk.length;
      if (size > MAX_BODY_BYTES) {
        reject(new HttpError(413, { message: 'Request body is too large' }));
        req.destroy();
        return;
      }
      chunks.push(chunk);
    });
    req.on('end', () => resolve(Buffer.concat(chunks).toString('utf8')));
    req.on('error', reject);
  });
}

/** Parses a JSON body; `makeError` builds the error for text that is not JSON. */
export function parseJsonBody(text, makeError) {
  if (text.trim() === '') return undefined;
  try {
    return JSON.parse(text);
  } catch (error) {
    throw makeError(error);
  }
}

export function send(res, status, body, headers = {}) {
  if (res.headersSent) return;
  const payload = body === undefined || body === null ? '' : typeof body === 'string' ? body : JSON.stringify(body);
  const finalHeaders = { ...headers };
  if (payload !== '' && !Object.keys(finalHeaders).some((name) => name.toLowerCase() === 'content-type')) {
    finalHeaders['Content-Type'] = 'application/json; charset=utf-8';
  }
  finalHeaders['Content-Length'] = Buffer.byteLength(payload);
  res.writeHead(status, finalHeaders);
  res.end(payload);
}

/** Pulls the bearer token out of an Authorization header, or null. */
export function bearerToken(req) {
  const header = req.headers.authorization;
  if (typeof header !== 'string') return null;
  const match = /^Bearer\s+(.+)$/i.exec(header.trim());
  return match ? match[1].trim() : null;
}

// Pages the app serves: its own scheme in the desktop window, and loopback
// http(s) origins (dev servers, tests, the browser sign-in page).
const LOOPBACK_ORIGIN = /^https?:\/\/(127\.0\.0\.1|localhost|\[::1\])(:\d+)?$/;

/** Decides which browser origins may call the backend. */
export function makeOriginPolicy(extraOrigins = []) {
  const extras = new Set(extraOrigins.map((origin) => origin.trim()).filter(Boolean));
  return (origin) => {
    if (typeof origin !== 'string' || origin === '') return false;
    if (extras.has('*') || extras.has(origin)) return true;
    return origin === 'velmora://app' || LOOPBACK_ORIGIN.test(origin);
  };
}

const EXPOSED_HEADERS = [
  'Content-Range',
  'Content-Location',
  'Location',
  'Preference-Applied',
  'X-Supabase-Api-Version',
].join(', ');

/**
 * Adds CORS headers for an allowed origin. Answers a preflight completely and
 * returns true; returns false when the request still needs handling.
 */
export function handleCors(req, res, isAllowedOrigin) {
  const origin = req.headers.origin;
  const allowed = isAllowedOrigin(origin);
  if (allowed) {
    res.setHeader('Access-Control-Allow-Origin', origin);
    res.setHeader('Access-Control-Expose-Headers', EXPOSED_HEADERS);
  }
  res.setHeader('Vary', 'Origin');
  if (req.method !== 'OPTIONS') return false;
  if (allowed) {
    res.setHeader('Access-Control-Allow-Methods', 'GET, HEAD, POST, PUT, PATCH, DELETE, OPTIONS');
    const requested = req.headers['access-control-request-headers'];
    res.setHeader(
      'Access-Control-Allow-Headers',
      typeof requested === 'string' && requested !== ''
        ? requested
        : 'authorization, apikey, content-type, prefer, accept, accept-profile, content-profile, x-client-info, x-supabase-api-version',
    );
    res.setHeader('Access-Control-Max-Age', '600');
  }
  send(res, allowed ? 204 : 403, null);
  return true;
}
