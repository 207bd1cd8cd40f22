// The account of this machine's user on the local backend. The app on this
// machine signs in to it without a form: the backend keeps the account's
// e-mail and a random password in a file that only the owner of the data
// folder can read, and the app reads the file. Anyone else who reaches the
// port (another user of the machine) never learns the password, and the
// server listens on 127.0.0.1 only, so no other host reaches it at all.
import { randomBytes } from 'node:crypto';
import { chmod, open, readFile, rename, rm } from 'node:fs/promises';
import { hashPassword, passwordMatches } from './auth.js';

/** The file's name inside the backend's data folder. */
export const LOCAL_ACCOUNT_FILE_NAME = 'local-account.json';

// Not a mailbox anyone can receive at: ".local" is never routed as mail, so
// no provider sign-in can claim this address.
const LOCAL_ACCOUNT_DOMAIN = 'velmora.local';

/** The account's e-mail for a login name: lower case, unusual characters replaced. */
export function localAccountEmail(loginName) {
  const local = String(loginName ?? '')
    .toLowerCase()
    .replace(/[^a-z0-9._-]+/g, '-')
    .replace(/^[.-]+|[.-]+$/g, '');
  return `${local || 'user'}@${LOCAL_ACCOUNT_DOMAIN}`;
}

async function readAccountFile(file) {
  try {
    const value = JSON.parse(await readFile(file, 'utf8'));
    if (typeof value?.email === 'string' && typeof value?.password === 'string' && value.password.length >= 32) {
      return value;
    }
  } catch {
    // missing or unreadable: a new password is made
  }
  return null;
}

/** Writes the file readable by its owner only, replacing any earlier one at once. */
async function writeAccountFile(file, account) {
  const temporary = `${file}.${process.pid}.tmp`;
  await rm(temporary, { force: true });
  const handle = await open(temporary, 'wx', 0o600);
  try {
    await handle.writeFile(`${JSON.stringify(account, null, 2)}\n`);
    await handle.sync();
  } finally {
    await handle.close();
  }
  // The mode given to open is reduced by the umask, never widened: state it.
  await chmod(temporary, 0o600);
  await rename(temporary, file);
}

/**
 * Makes sure the local account exists and that `file` holds its sign-in:
 * { url, email, password, name }. A file whose password still signs in is
 * kept; otherwise a new random password is set and written. The account's
 * app metadata marks it (`local_account`, `local_account_name`), so the app
 * can name it.
 */
export async function provisionLocalAccount({ db, file, url, loginName }) {
  const email = localAccountEmail(loginName);
  const name = String(loginName ?? '') || 'user';
  const known = await readAccountFile(file);
  const { rows } = await db.asOwner((tx) =>
    tx.query('select id, encrypted_password from auth.users where email = $1', [email]),
  );
  const existing = rows[0];
  if (known?.email === email && existing && (await passwordMatches(known.password, existing.encrypted_password))) {
    if (known.url !== url || known.name !== name) await writeAccountFile(file, { ...known, url, name });
    return { email, created: false };
  }

  const password = randomBytes(32).toString('base64url');
  const passwordHash = await hashPassword(password);
  const appMetadata = JSON.stringify({
    provider: 'email',
    providers: ['email'],
    local_account: true,
    local_account_name: name,
  });
  await db.asOwner(async (tx) => {
    if (existing) {
      await tx.query(
        `update auth.users
            set encrypted_password = $2, raw_app_meta_data = raw_app_meta_data || $3::jsonb, updated_at = now()
          where id = $1`,
        [existing.id, passwordHash, appMetadata],
      );
    } else {
      await tx.query(
        `insert into auth.users (email, encrypted_password, email_confirmed_at, raw_app_meta_data)
         values ($1, $2, now(), $3::jsonb)`,
        [email, passwordHash, appMetadata],
      );
    }
  });
  await writeAccountFile(file, { url, email, password, name });
  return { email, created: !existing };
}
