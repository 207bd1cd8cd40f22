// Serves the built UI (the `dist` folder) at the backend's own origin, so that
// a system browser can open the sign-in page at http://127.0.0.1:<port>/auth/login.
import { createReadStream } from 'node:fs';
import { realpath, stat } from 'node:fs/promises';
import path from 'node:path';

const MIME_TYPES = new Map([
  ['.html', 'text/html; charset=utf-8'],
  ['.js', 'text/javascript; charset=utf-8'],
  ['.mjs', 'text/javascript; charset=utf-8'],
  ['.css', 'text/css; charset=utf-8'],
  ['.json', 'application/json; charset=utf-8'],
  ['.map', 'application/json; charset=utf-8'],
  ['.webmanifest', 'application/manifest+json; charset=utf-8'],
  ['.txt', 'text/plain; charset=utf-8'],
  ['.svg', 'image/svg+xml'],
  ['.png', 'image/png'],
  ['.jpg', 'image/jpeg'],
  ['.jpeg', 'image/jpeg'],
  ['.gif', 'image/gif'],
  ['.webp', 'image/webp'],
  ['.ico', 'image/x-icon'],
  ['.woff', 'font/woff'],
  ['.woff2', 'font/woff2'],
  ['.ttf', 'font/ttf'],
  ['.otf', 'font/otf'],
  ['.wasm', 'application/wasm'],
  ['.wav', 'audio/wav'],
  ['.mp3', 'audio/mpeg'],
  ['.pdf', 'application/pdf'],
]);

/** The Content-Type for a file name; unknown kinds are plain bytes. */
export function mimeType(fileName) {
  return MIME_TYPES.get(path.extname(fileName).toLowerCase()) ?? 'application/octet-stream';
}

async function regularFile(file) {
  try {
    const info = await stat(file);
    return info.isFile() ? info : null;
  } catch {
    return null;
  }
}

/**
 * Returns a handler for GET and HEAD requests that answers with a file under
 * `rootDir`, or with its index.html for any path that names no file (the pages
 * route on the client). Resolves false for other methods and when the folder
 * has no index.html, so the caller answers those itself.
 */
export function createStaticHandler(rootDir) {
  const root = path.resolve(rootDir);
  let realRoot = null;

  /** The file a URL path names inside the root, or null (missing, a folder, or outside the root). */
  async function lookup(pathname) {
    let decoded;
    try {
      decoded = decodeURIComponent(pathname);
    } catch {
      return null;
    }
    if (decoded.includes('\0')) return null;
    const candidates = [path.join(root, decoded)];
    // "/auth/login" and "/auth/login/" are served by their page shell copy.
    candidates.push(path.join(root, decoded, 'index.html'));
    for (const candidate of candidates) {
      // path.join normalises "..": anything that ends up outside the root is refused.
      if (candidate !== root && !candidate.startsWith(root + path.sep)) return null;
      const info = await regularFile(candidate);
      if (!info) continue;
      // A link inside the folder must not lead out of it either.
      realRoot ??= await realpath(root);
      const real = await realpath(candidate);
      if (!real.startsWith(realRoot + path.sep)) return null;
      return { file: real, size: info.size };
    }
    return null;
  }

  return async function serveStatic(req, res, url) {
    if (req.method !== 'GET' && req.method !== 'HEAD') return false;
    let found = await lookup(url.pathname);
    let fallback = false;
    if (!found) {
      found = await lookup('/index.html');
      fallback = true;
      if (!found) return false;
    }
    const headers = {
      'Content-Type': mimeType(found.file),
      'Content-Length': found.size,
      'X-Content-Type-Options': 'nosniff',
      // Built assets carry a content hash in their names; the page shells do not.
      'Cache-Control':
        !fallback && url.pathname.startsWith('/assets/') ? 'public, max-age=31536000, immutable' : 'no-cache',
    };
    res.writeHead(200, headers);
    if (req.method === 'HEAD') {
      res.end();
      return true;
    }
    await new Promise((resolve, reject) => {
      const stream = createReadStream(found.file);
      stream.once('error', reject);
      res.once('close', resolve);
      stream.pipe(res);
    }).catch((error) => {
      res.destroy(error);
    });
    return true;
  };
}
