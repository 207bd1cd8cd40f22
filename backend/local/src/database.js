// The local Postgres engine (PGlite, in process): set-up, migrations, the
// per-request transaction under the caller's role, and the catalogue the HTTP
// layer needs to turn requests into SQL.
import { createHash, randomBytes } from 'node:crypto';
import { existsSync } from 'node:fs';
import { mkdir, open, readFile, readdir, rename, rm, writeFile } from 'node:fs/promises';
import { createRequire } from 'node:module';
import os from 'node:os';
import { fileURLToPath } from 'node:url';
import path from 'node:path';
import { PGlite } from '@electric-sql/pglite';

const here = path.dirname(fileURLToPath(import.meta.url));
export const BOOTSTRAP_FILE = path.resolve(here, '../sql/bootstrap.sql');
export const PROVIDER_SIGN_IN_FILE = path.resolve(here, '../sql/provider-sign-in.sql');
export const MIGRATIONS_DIR = path.resolve(here, '../../migrations');

/** Roles a request may run as; anything else in a token is refused. */
export const CLIENT_ROLES = new Set(['anon', 'authenticated', 'service_role']);

/** The schemas the REST layer serves. */
export const EXPOSED_SCHEMAS = ['public', 'graphql_public'];

// Per user (not the shared temporary folder): a snapshot planted by someone
// else would become the database.
// The engine keeps its buffer cache in its WebAssembly memory, which never
// gives pages back: Postgres's default of 128 MB of shared buffers was most of
// the backend's resident memory, and a development database fits in a few.
export const ENGINE_SETTINGS = ['-c', 'shared_buffers=8MB', '-c', 'work_mem=2MB', '-c', 'maintenance_work_mem=8MB'];

export const DEFAULT_TEMPLATE_DIR = path.join(
  process.env.XDG_CACHE_HOME || path.join(os.homedir(), '.cache'),
  'velmora-local-backend',
);

/**
 * Opens the engine (in memory when `dataDir` is empty), creates the hosted
 * project's base objects on a new database and applies the migrations that
 * are not applied yet, in file-name order.
 *
 * Creating a cluster from nothing takes the engine several seconds, so a new
 * database starts from a snapshot of a freshly migrated one, kept in
 * `templateDir` and keyed by the engine version and the SQL it was built
 * from. Pass templateDir '' to always build from nothing.
 */
export async function openDatabase({
  dataDir = '',
  migrationsDir = MIGRATIONS_DIR,
  templateDir = DEFAULT_TEMPLATE_DIR,
} = {}) {
  const migrations = await listMigrations(migrationsDir);
  const isNew = !dataDir || !existsSync(path.join(dataDir, 'PG_VERSION'));
  const templateFile =
    isNew && templateDir ? path.join(templateDir, `template-${await templateKey(migrations)}.tar`) : null;
  // A folder on disk gets the snapshot's files written straight into it; only
  // an in-memory database loads it through the engine (which holds the whole
  // archive in memory meanwhile).
  let template = false;
  let loadDataDir;
  if (templateFile && dataDir) {
    template = await extractTar(templateFile, dataDir).then(
      () => true,
      () => false,
    );
  } else if (templateFile) {
    const archive = await readFile(templateFile).catch(() => null);
    if (archive) loadDataDir = new Blob([archive]);
    template = Boolean(archive);
  }
  const options = { startParams: [...PGlite.defaultStartParams, ...ENGINE_SETTINGS] };
  if (dataDir) options.dataDir = dataDir;
  if (loadDataDir) options.loadDataDir = loadDataDir;
  const pg = await PGlite.create(options);
  try {
    // Hosted projects run in UTC; time stamps come back in that zone.
    await pg.exec(`set timezone to 'UTC'`);
    await bootstrap(pg);
    await pg.exec(await readFile(PROVIDER_SIGN_IN_FILE, 'utf8'));
    const applied = await applyMigrations(pg, migrations);
    if (templateFile && !template) await saveTemplate(pg, templateFile);
    const catalog = await loadCatalog(pg);
    return new Database(pg, catalog, applied);
  } catch (error) {
    await pg.close().catch(() => {});
    throw error;
  }
}

async function templateKey(migrations) {
  const hash = createHash('sha256');
  const engineEntry = createRequire(import.meta.url).resolve('@electric-sql/pglite');
  hash.update(await readFile(path.join(path.dirname(engineEntry), '..', 'package.json')));
  hash.update(await readFile(BOOTSTRAP_FILE));
  hash.update(await readFile(PROVIDER_SIGN_IN_FILE));
  for (const migration of migrations) {
    hash.update(`\0${path.basename(migration.file)}\0`);
    hash.update(await readFile(migration.file));
  }
  return hash.digest('hex').slice(0, 24);
}

const TAR_BLOCK = 512;

/**
 * Writes the files of a tar archive (the engine's own snapshot: ustar, plain
 * files and folders) below `dir`, reading one entry at a time. PG_VERSION,
 * which marks a folder as a database, is written last, so an interrupted
 * extraction is redone at the next start.
 */
export async function extractTar(archiveFile, dir) {
  const archive = await open(archiveFile, 'r');
  try {
    const header = Buffer.alloc(TAR_BLOCK);
    let offset = 0;
    let marker = null;
    for (;;) {
      const { bytesRead } = await archive.read(header, 0, TAR_BLOCK, offset);
      if (bytesRead < TAR_BLOCK || header.every((byte) => byte === 0)) break;
      const field = (start, length) => header.toString('latin1', start, start + length).replace(/\0.*$/s, '');
      const prefix = field(345, 155);
      const name = (prefix ? `${prefix}/` : '') + field(0, 100);
      const size = parseInt(field(124, 12).trim() || '0', 8);
      const type = field(156, 1) || '0';
      const relative = path.normalize(name).replace(/^(\.?\/)+/, '');
      if (!Number.isInteger(size) || size < 0 || relative.startsWith('..') || path.isAbsolute(relative)) {
        throw new Error(`the snapshot ${archiveFile} holds an unexpected entry ${name}`);
      }
      const target = path.join(dir, relative);
      offset += TAR_BLOCK;
      if (type === '5') {
        await mkdir(target, { recursive: true, mode: 0o700 });
      } else if (type === '0') {
        const contents = Buffer.alloc(size);
        await archive.read(contents, 0, size, offset);
        if (relative === 'PG_VERSION') {
          marker = { target, contents };
        } else {
          await mkdir(path.dirname(target), { recursive: true, mode: 0o700 });
          await writeFile(target, contents, { mode: 0o600 });
        }
      }
      offset += Math.ceil(size / TAR_BLOCK) * TAR_BLOCK;
    }
    if (!marker) throw new Error(`the snapshot ${archiveFile} holds no database`);
    await writeFile(marker.target, marker.contents, { mode: 0o600 });
  } finally {
    await archive.close();
  }
}

/** Writes the snapshot under a temporary name first so readers never see half a file. */
async function saveTemplate(pg, templateFile) {
  try {
    const dump = await pg.dumpDataDir('none');
    await mkdir(path.dirname(templateFile), { recursive: true, mode: 0o700 });
    const partial = `${templateFile}.${process.pid}.${randomBytes(4).toString('hex')}.partial`;
    await writeFile(partial, Buffer.from(await dump.arrayBuffer()));
    await rename(partial, templateFile).catch(async (error) => {
      await rm(partial, { force: true });
      throw error;
    });
  } catch {
    // Only a speed-up: the next start builds from nothing again.
  }
}

async function bootstrap(pg) {
  const { rows } = await pg.query(`select to_regclass('supabase_migrations.schema_migrations') is not null as ready`);
  if (rows[0].ready) return;
  const sql = await readFile(BOOTSTRAP_FILE, 'utf8');
  await pg.transaction(async (tx) => {
    await tx.exec(sql);
  });
}

/** Migration files are `<version>_<name>.sql`; versions sort as text. */
export async function listMigrations(migrationsDir) {
  const names = (await readdir(migrationsDir)).filter((name) => name.endsWith('.sql')).sort();
  return names.map((file) => {
    const match = /^([^_]+)_(.+)\.sql$/.exec(file);
    if (!match) throw new Error(`migration file name must be <version>_<name>.sql: ${file}`);
    return { version: match[1], name: match[2], file: path.join(migrationsDir, file) };
  });
}

async function applyMigrations(pg, migrations) {
  const { rows } = await pg.query('select version from supabase_migrations.schema_migrations');
  const done = new Set(rows.map((row) => row.version));
  const applied = [];
  for (const migration of migrations) {
    if (done.has(migration.version)) continue;
    const sql = await readFile(migration.file, 'utf8');
    await pg.transaction(async (tx) => {
      try {
        await tx.exec(sql);
      } catch (error) {
        error.message = `migration ${path.basename(migration.file)} failed: ${error.message}`;
        throw error;
      }
      await tx.query('insert into supabase_migrations.schema_migrations (version, name) values ($1, $2)', [
        migration.version,
        migration.name,
      ]);
    });
    applied.push(migration.version);
  }
  return applied;
}

/**
 * Tables, their columns and keys, and functions of the exposed schema, read
 * once after the migrations (the schema does not change while serving).
 */
async function loadCatalog(pg) {
  const tables = new Map();
  const { rows: columnRows } = await pg.query(`
    select c.relname as table_name, a.attname as column_name, format_type(a.atttypid, a.atttypmod) as column_type
    from pg_class c
    join pg_namespace n on n.oid = c.relnamespace
    join pg_attribute a on a.attrelid = c.oid and a.attnum > 0 and not a.attisdropped
    where n.nspname = 'public' and c.relkind in ('r', 'v', 'm', 'p', 'f')
    order by c.relname, a.attnum`);
  for (const row of columnRows) {
    if (!tables.has(row.table_name))
      tables.set(row.table_name, { name: row.table_name, columns: new Map(), primaryKey: [] });
    tables.get(row.table_name).columns.set(row.column_name, row.column_type);
  }
  const { rows: keyRows } = await pg.query(`
    select c.relname as table_name, a.attname as column_name
    from pg_index i
    join pg_class c on c.oid = i.indrelid
    join pg_namespace n on n.oid = c.relnamespace
    join lateral unnest(i.indkey) with ordinality as k(attnum, ord) on true
    join pg_attribute a on a.attrelid = c.oid and a.attnum = k.attnum
    where n.nspname = 'public' and i.indisprimary
    order by c.relname, k.ord`);
  for (const row of keyRows) tables.get(row.table_name)?.primaryKey.push(row.column_name);

  const functions = new Map();
  const { rows: functionRows } = await pg.query(`
    select p.proname as name,
           p.proretset as returns_set,
           p.prorettype = 'void'::regtype as returns_void,
           (t.typtype = 'c' or p.prorettype = 'record'::regtype) as returns_row,
           p.pronargdefaults as defaults,
           coalesce((
             select json_agg(json_build_object('name', a.name, 'type', format_type(a.type, null)) order by a.ord)
             from unnest(
               coalesce(p.proallargtypes, p.proargtypes::oid[]),
               coalesce(p.proargnames, '{}'::text[]),
               coalesce(p.proargmodes, array_fill('i'::"char", array[p.pronargs::int]))
             ) with ordinality as a(type, name, mode, ord)
             where a.mode in ('i', 'b', 'v')
           ), '[]'::json) as args
    from pg_proc p
    join pg_namespace n on n.oid = p.pronamespace
    join pg_type t on t.oid = p.prorettype
    where n.nspname = 'public' and p.prokind = 'f' and t.typname <> 'trigger'
    order by p.proname, p.oid`);
  for (const row of functionRows) {
    if (!functions.has(row.name)) functions.set(row.name, []);
    functions.get(row.name).push({
      name: row.name,
      returnsSet: row.returns_set,
      returnsVoid: row.returns_void,
      returnsRow: row.returns_row,
      args: row.args,
      requiredCount: row.args.length - row.defaults,
    });
  }
  return { tables, functions };
}

export class Database {
  constructor(pg, catalog, appliedMigrations) {
    this.pg = pg;
    this.catalog = catalog;
    this.appliedMigrations = appliedMigrations;
  }

  /**
   * Runs `work(tx)` in one transaction as the engine's owner (auth tables,
   * maintenance). Throwing rolls it back.
   */
  asOwner(work) {
    return this.pg.transaction(work);
  }

  /**
   * Runs `work(tx)` in one transaction as the caller: the role and JWT claims
   * are set for this transaction only, so row-level security, grants and
   * auth.uid() see exactly what a hosted project would. Throwing rolls it back.
   */
  asClient({ role, claims, method = 'GET', path: requestPath = '/' }, work) {
    if (!CLIENT_ROLES.has(role)) throw new Error(`refusing to run as role ${role}`);
    return this.pg.transaction(async (tx) => {
      await tx.query(
        `select set_config('request.jwt.claims', $1, true),
                set_config('request.method', $2, true),
                set_config('request.path', $3, true),
                set_config('role', $4, true)`,
        [JSON.stringify(claims ?? { role }), method, requestPath, role],
      );
      return work(tx);
    });
  }

  close() {
    return this.pg.close();
  }
}
