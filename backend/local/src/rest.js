// The part of PostgREST the app's client library uses: table reads and writes
// under /rest/v1/<table> and remote procedure calls under /rest/v1/rpc/<name>.
// Requests become parameterised SQL run in the caller's transaction, so the
// database decides what the caller may see and change.
import { EXPOSED_SCHEMAS } from './database.js';
import { HttpError, parseJsonBody, readBody, send } from './http.js';

const RESERVED_PARAMS = new Set(['select', 'order', 'limit', 'offset', 'columns', 'on_conflict', 'apikey']);
const COMPARISONS = { eq: '=', neq: '<>', gt: '>', gte: '>=', lt: '<', lte: '<=', like: 'like', ilike: 'ilike' };
const OBJECT_MEDIA_TYPE = 'application/vnd.pgrst.object+json';

/** A PostgREST-shaped error: { code, details, hint, message }. */
export function restError(status, code, message, details = null, hint = null) {
  return new HttpError(status, { code, details, hint, message });
}

export function quoteIdent(name) {
  return `"${String(name).replace(/"/g, '""')}"`;
}

/** Maps an engine error to the status PostgREST answers with. */
function statusForSqlState(code, role) {
  if (!code) return 500;
  if (code === '42501') return role === 'anon' ? 401 : 403;
  if (code === '23503' || code === '23505') return 409;
  if (code === '42883' || code === '42P01') return 404;
  if (code === '25006') return 405;
  if (code === 'P0001') return 400;
  if (code === '57014') return 500;
  const prefix = code.slice(0, 2);
  if (prefix === '08' || prefix === '53') return 503;
  if (prefix === '54') return 413;
  if (['09', '25', '2D', '38', '39', '3B', '40', '55', '57', '58', 'F0', 'HV', 'P0', 'XX'].includes(prefix)) return 500;
  if (prefix === '0L' || prefix === '0P' || prefix === '28') return 403;
  return 400;
}

export function fromDatabaseError(error, role) {
  if (error instanceof HttpError) return error;
  if (typeof error?.code !== 'string') return restError(500, 'PGRST000', String(error?.message ?? error));
  return restError(
    statusForSqlState(error.code, role),
    error.code,
    error.message,
    error.detail ?? null,
    error.hint ?? null,
  );
}

/** The profile (schema) a request asks for; only exposed schemas are served. */
function requestedSchema(req) {
  const header = ['GET', 'HEAD'].includes(req.method) ? req.headers['accept-profile'] : req.headers['content-profile'];
  const schema = typeof header === 'string' && header.trim() !== '' ? header.trim() : 'public';
  if (!EXPOSED_SCHEMAS.includes(schema)) {
    throw restError(406, 'PGRST106', `The schema must be one of the following: ${EXPOSED_SCHEMAS.join(', ')}`);
  }
  return schema;
}

/** Values of the Prefer header(s) as a map, e.g. { return: 'representation' }. */
function parsePrefer(req) {
  const raw = req.headers.prefer;
  const text = Array.isArray(raw) ? raw.join(',') : (raw ?? '');
  const prefer = {};
  for (const part of text.split(',')) {
    const [key, value] = part.split('=').map((piece) => piece?.trim());
    if (key) prefer[key] = value ?? '';
  }
  return prefer;
}

function wantsSingleObject(req) {
  return String(req.headers.accept ?? '').includes(OBJECT_MEDIA_TYPE);
}

function lookupTable(catalog, name) {
  const table = catalog.tables.get(name);
  if (!table) throw restError(404, 'PGRST205', `Could not find the table 'public.${name}' in the schema cache`);
  return table;
}

function requireColumn(table, column) {
  if (!table.columns.has(column)) {
    throw restError(400, '42703', `column ${table.name}.${column} does not exist`);
  }
  return column;
}

/** Splits at commas that are outside double quotes and parentheses. */
function splitTopLevel(text) {
  const parts = [];
  let depth = 0;
  let quoted = false;
  let current = '';
  for (const ch of text) {
    if (ch === '"') quoted = !quoted;
    if (!quoted && ch === '(') depth += 1;
    if (!quoted && ch === ')') depth -= 1;
    if (!quoted && depth === 0 && ch === ',') {
      parts.push(current);
      current = '';
    } else {
      current += ch;
    }
  }
  parts.push(current);
  return parts;
}

function unquote(text) {
  const trimmed = text.trim();
  return trimmed.startsWith('"') && trimmed.endsWith('"') && trimmed.length >= 2
    ? trimmed.slice(1, -1).replace(/\\(.)/g, '$1')
    : trimmed;
}

/** `select=a,b,alias:c` → SQL select list on the given table alias. */
function selectList(table, selectParam, alias) {
  const text = (selectParam ?? '*').trim() || '*';
  const items = [];
  for (const raw of splitTopLevel(text)) {
    const item = raw.trim();
    if (item === '*') {
      items.push(`${alias}.*`);
      continue;
    }
    if (item === '' || item.includes('(') || item.includes('::') || item.includes('->')) {
      throw restError(
        400,
        'PGRST100',
        `failed to parse select parameter (${text})`,
        `unsupported select item: ${item}`,
      );
    }
    const colon = item.indexOf(':');
    const label = colon >= 0 ? unquote(item.slice(0, colon)) : null;
    const column = requireColumn(table, unquote(colon >= 0 ? item.slice(colon + 1) : item));
    items.push(`${alias}.${quoteIdent(column)}${label ? ` as ${quoteIdent(label)}` : ''}`);
  }
  return items.join(', ');
}

/** `order=a.asc,b.desc.nullslast` → SQL ORDER BY clause (or ''). */
function orderClause(table, orderParam, alias) {
  if (orderParam === undefined || orderParam === null || orderParam.trim() === '') return '';
  const terms = splitTopLevel(orderParam).map((term) => {
    const pieces = term.trim().split('.');
    const column = requireColumn(table, unquote(pieces[0]));
    let sql = `${alias}.${quoteIdent(column)}`;
    for (const modifier of pieces.slice(1)) {
      if (modifier === 'asc') sql += ' asc';
      else if (modifier === 'desc') sql += ' desc';
      else if (modifier === 'nullsfirst') sql += ' nulls first';
      else if (modifier === 'nullslast') sql += ' nulls last';
      else throw restError(400, 'PGRST100', `failed to parse order (${orderParam})`, `unknown modifier: ${modifier}`);
    }
    return sql;
  });
  return ` order by ${terms.join(', ')}`;
}

function parseCount(name, value) {
  if (value === null || value === undefined) return null;
  if (!/^\d+$/.test(value)) throw restError(400, 'PGRST100', `failed to parse ${name} (${value})`);
  return Number(value);
}

/** Turns the filter query parameters into a WHERE clause with parameters. */
function whereClause(table, searchParams, alias, params) {
  const conditions = [];
  for (const [name, rawValue] of searchParams) {
    if (RESERVED_PARAMS.has(name)) continue;
    if (name === 'and' || name === 'or' || name === 'not.and' || name === 'not.or') {
      throw restError(400, 'PGRST100', `failed to parse logic tree (${rawValue})`, 'logic trees are not supported');
    }
    const column = requireColumn(table, name);
    const type = table.columns.get(column);
    let value = rawValue;
    let negate = false;
    if (value.startsWith('not.')) {
      negate = true;
      value = value.slice(4);
    }
    const dot = value.indexOf('.');
    const operator = dot >= 0 ? value.slice(0, dot) : value;
    const operand = dot >= 0 ? value.slice(dot + 1) : '';
    const target = `${alias}.${quoteIdent(column)}`;
    let condition;
    if (operator in COMPARISONS) {
      params.push(operator === 'like' || operator === 'ilike' ? operand.replace(/\*/g, '%') : operand);
      const cast = operator === 'like' || operator === 'ilike' ? '::text' : `::text::${type}`;
      const left = operator === 'like' || operator === 'ilike' ? `${target}::text` : target;
      condition = `${left} ${COMPARISONS[operator]} $${params.length}${cast}`;
    } else if (operator === 'is') {
      const literal = { null: 'null', true: 'true', false: 'false', unknown: 'unknown' }[operand.toLowerCase()];
      if (!literal) throw restError(400, 'PGRST100', `failed to parse filter (${rawValue})`);
      condition = `${target} is ${literal}`;
    } else if (operator === 'in') {
      if (!operand.startsWith('(') || !operand.endsWith(')')) {
        throw restError(400, 'PGRST100', `failed to parse filter (${rawValue})`);
      }
      const inner = operand.slice(1, -1);
      const values = inner.trim() === '' ? [] : splitTopLevel(inner).map(unquote);
      params.push(values);
      condition = `${target} = any($${params.length}::text[]::${type}[])`;
    } else {
      throw restError(400, 'PGRST100', `failed to parse filter (${rawValue})`, `unknown operator: ${operator}`);
    }
    conditions.push(negate ? `not (${condition})` : condition);
  }
  return conditions.length ? ` where ${conditions.join(' and ')}` : '';
}

/** Column names listed in `columns="a","b"`, or null. */
function columnsParam(table, value) {
  if (value === null || value === undefined) return null;
  return splitTopLevel(value)
    .map(unquote)
    .filter(Boolean)
    .map((column) => requireWritableColumn(table, column));
}

function requireWritableColumn(table, column) {
  if (!table.columns.has(column)) {
    throw restError(400, 'PGRST204', `Could not find the '${column}' column of '${table.name}' in the schema cache`);
  }
  return column;
}

function parsePayload(text) {
  return parseJsonBody(text, (error) => restError(400, 'PGRST102', 'Empty or invalid json', error.message));
}

function contentRange(offset, rowCount, total) {
  const range = rowCount === 0 ? '*' : `${offset}-${offset + rowCount - 1}`;
  return `${range}/${total ?? '*'}`;
}

/** Rollback-and-answer for a single-object request that did not hit exactly one row. */
function singleObjectError(rowCount) {
  return restError(
    406,
    'PGRST116',
    'Cannot coerce the result to a single JSON object',
    `The result contains ${rowCount} rows`,
  );
}

async function runRows(tx, sql, params) {
  const { rows } = await tx.query(
    `with _result as (${sql}) select coalesce(json_agg(_result), '[]')::text as body, count(*)::int as n from _result`,
    params,
  );
  return { body: rows[0].body, count: rows[0].n };
}

function answerRows(res, status, req, { body, count }, headers = {}) {
  if (wantsSingleObject(req)) {
    const rows = JSON.parse(body);
    send(res, status, JSON.stringify(rows[0]), { ...headers, 'Content-Type': `${OBJECT_MEDIA_TYPE}; charset=utf-8` });
    return;
  }
  send(res, status, body, headers);
}

async function handleRead(ctx) {
  const { req, res, url, table, db, caller } = ctx;
  const params = [];
  const where = whereClause(table, url.searchParams, '_t', params);
  const limit = parseCount('limit', url.searchParams.get('limit'));
  const offset = parseCount('offset', url.searchParams.get('offset')) ?? 0;
  const prefer = parsePrefer(req);
  const sql =
    `select ${selectList(table, url.searchParams.get('select'), '_t')} from public.${quoteIdent(table.name)} _t${where}` +
    `${orderClause(table, url.searchParams.get('order'), '_t')}` +
    `${limit === null ? '' : ` limit ${limit}`}${offset ? ` offset ${offset}` : ''}`;
  const result = await db.asClient(caller, async (tx) => {
    const rows = await runRows(tx, sql, params);
    let total = null;
    if (prefer.count === 'exact' || prefer.count === 'planned' || prefer.count === 'estimated') {
      const counted = await tx.query(
        `select count(*)::int as n from public.${quoteIdent(table.name)} _t${where}`,
        params,
      );
      total = counted.rows[0].n;
    }
    return { ...rows, total };
  });
  if (wantsSingleObject(req) && result.count !== 1) throw singleObjectError(result.count);
  const headers = { 'Content-Range': contentRange(offset, result.count, result.total) };
  if (req.method === 'HEAD') {
    send(res, 200, null, headers);
    return;
  }
  answerRows(res, 200, req, result, headers);
}

async function handleInsert(ctx) {
  const { req, res, url, table, db, caller } = ctx;
  const payload = parsePayload(await readBody(req));
  const rows = Array.isArray(payload) ? payload : [payload];
  if (rows.some((row) => row === null || typeof row !== 'object' || Array.isArray(row))) {
    throw restError(400, 'PGRST102', 'All object keys must match', 'the body must be an object or an array of objects');
  }
  const prefer = parsePrefer(req);
  const listed = columnsParam(table, url.searchParams.get('columns'));
  let columns = listed;
  if (!columns) {
    const first = Object.keys(rows[0] ?? {});
    for (const row of rows) {
      const keys = Object.keys(row);
      if (keys.length !== first.length || keys.some((key) => !first.includes(key))) {
        throw restError(400, 'PGRST102', 'All object keys must match');
      }
    }
    columns = first.map((column) => requireWritableColumn(table, column));
  }

  const upsert = prefer.resolution === 'merge-duplicates' || prefer.resolution === 'ignore-duplicates';
  let conflictTarget = table.primaryKey;
  if (url.searchParams.has('on_conflict')) {
    conflictTarget = splitTopLevel(url.searchParams.get('on_conflict')).map((column) =>
      requireColumn(table, unquote(column)),
    );
  }
  if (upsert && conflictTarget.length === 0) {
    throw restError(400, 'PGRST100', `table ${table.name} has no primary key to resolve conflicts on`);
  }
  const representation = prefer.return === 'representation';
  const returning = representation
    ? ` returning ${selectList(table, url.searchParams.get('select'), '_t')}`
    : ' returning 1';
  const useDefaults = prefer.missing === 'default';
  const qualified = `public.${quoteIdent(table.name)}`;

  const result = await db.asClient(caller, async (tx) => {
    const bodies = [];
    let count = 0;
    for (const row of rows) {
      // Missing keys are null unless the client asked for column defaults.
      const rowColumns = useDefaults ? columns.filter((column) => Object.hasOwn(row, column)) : columns;
      const names = rowColumns.map(quoteIdent).join(', ');
      let sql =
        rowColumns.length === 0
          ? `insert into ${qualified} as _t default values`
          : `insert into ${qualified} as _t (${names}) select ${names} from jsonb_populate_record(null::${qualified}, $1::jsonb)`;
      if (upsert) {
        const target = conflictTarget.map(quoteIdent).join(', ');
        if (prefer.resolution === 'ignore-duplicates' || rowColumns.length === 0) {
          sql += ` on conflict (${target}) do nothing`;
        } else {
          sql += ` on conflict (${target}) do update set ${rowColumns.map((column) => `${quoteIdent(column)} = excluded.${quoteIdent(column)}`).join(', ')}`;
        }
      }
      const outcome = await runRows(tx, sql + returning, rowColumns.length === 0 ? [] : [JSON.stringify(row)]);
      count += outcome.count;
      if (representation && outcome.count > 0) bodies.push(outcome.body.slice(1, -1));
    }
    if (wantsSingleObject(req) && representation && count !== 1) throw singleObjectError(count);
    return { body: `[${bodies.join(',')}]`, count };
  });
  const headers = { 'Content-Range': contentRange(0, result.count, null) };
  if (upsert) headers['Preference-Applied'] = `resolution=${prefer.resolution}`;
  if (!representation) {
    send(res, 201, null, headers);
    return;
  }
  answerRows(res, 201, req, result, headers);
}

async function handleUpdate(ctx) {
  const { req, res, url, table, db, caller } = ctx;
  const payload = parsePayload(await readBody(req));
  if (payload === null || typeof payload !== 'object' || Array.isArray(payload)) {
    throw restError(400, 'PGRST102', 'Empty or invalid json', 'the body must be a JSON object');
  }
  const columns = Object.keys(payload).map((column) => requireWritableColumn(table, column));
  const prefer = parsePrefer(req);
  const representation = prefer.return === 'representation';
  const params = [JSON.stringify(payload)];
  const where = whereClause(table, url.searchParams, '_t', params);
  const qualified = `public.${quoteIdent(table.name)}`;
  const returning = representation
    ? ` returning ${selectList(table, url.searchParams.get('select'), '_t')}`
    : ' returning 1';
  const sql =
    columns.length === 0
      ? `select ${representation ? selectList(table, url.searchParams.get('select'), '_t') : '1'} from ${qualified} _t${where} limit 0`
      : `update ${qualified} _t set ${columns.map((column) => `${quoteIdent(column)} = _v.${quoteIdent(column)}`).join(', ')}` +
        ` from jsonb_populate_record(null::${qualified}, $1::jsonb) _v${where}${returning}`;
  const result = await db.asClient(caller, async (tx) => {
    const outcome = await runRows(tx, sql, params);
    if (wantsSingleObject(req) && outcome.count !== 1) throw singleObjectError(outcome.count);
    return outcome;
  });
  const headers = { 'Content-Range': contentRange(0, result.count, null) };
  if (!representation) {
    send(res, 204, null, headers);
    return;
  }
  answerRows(res, 200, req, result, headers);
}

async function handleDelete(ctx) {
  const { req, res, url, table, db, caller } = ctx;
  const prefer = parsePrefer(req);
  const representation = prefer.return === 'representation';
  const params = [];
  const where = whereClause(table, url.searchParams, '_t', params);
  const returning = representation
    ? ` returning ${selectList(table, url.searchParams.get('select'), '_t')}`
    : ' returning 1';
  const sql = `delete from public.${quoteIdent(table.name)} _t${where}${returning}`;
  const result = await db.asClient(caller, async (tx) => {
    const outcome = await runRows(tx, sql, params);
    if (wantsSingleObject(req) && outcome.count !== 1) throw singleObjectError(outcome.count);
    return outcome;
  });
  const headers = { 'Content-Range': contentRange(0, result.count, null) };
  if (!representation) {
    send(res, 204, null, headers);
    return;
  }
  answerRows(res, 200, req, result, headers);
}

/** Picks the overload whose parameter names fit the JSON object's keys. */
function resolveFunction(catalog, name, args) {
  const keys = Object.keys(args);
  const candidates = catalog.functions.get(name) ?? [];
  const match = candidates.find((fn) => {
    const names = fn.args.map((arg) => arg.name);
    return (
      keys.every((key) => names.includes(key)) &&
      fn.args.slice(0, fn.requiredCount).every((arg) => keys.includes(arg.name))
    );
  });
  if (!match) {
    const sorted = [...keys].sort();
    throw restError(
      404,
      'PGRST202',
      `Could not find the function public.${name}(${sorted.join(', ')}) in the schema cache`,
      `Searched for the function public.${name} with parameters ${sorted.join(', ') || '(none)'} or with a single unnamed json/jsonb parameter, but no matches were found in the schema cache.`,
    );
  }
  return match;
}

async function handleRpc(ctx, functionName) {
  const { req, res, db, caller } = ctx;
  if (req.method !== 'POST') {
    throw restError(405, 'PGRST101', 'Only POST calls are supported for remote procedures on the local backend');
  }
  const payload = parsePayload(await readBody(req)) ?? {};
  if (payload === null || typeof payload !== 'object' || Array.isArray(payload)) {
    throw restError(400, 'PGRST102', 'Empty or invalid json', 'the body must be a JSON object of named arguments');
  }
  const fn = resolveFunction(db.catalog, functionName, payload);
  const given = fn.args.filter((arg) => Object.hasOwn(payload, arg.name));
  const qualified = `public.${quoteIdent(fn.name)}`;
  // json_to_record turns each named JSON value into the parameter's own type
  // (text lists from JSON arrays, jsonb as is, times from ISO text).
  const call = `${qualified}(${given.map((arg) => `${quoteIdent(arg.name)} => _a.${quoteIdent(arg.name)}`).join(', ')})`;
  const record = given.length
    ? `json_to_record($1::json) as _a(${given.map((arg) => `${quoteIdent(arg.name)} ${arg.type}`).join(', ')})`
    : null;
  const params = given.length ? [JSON.stringify(payload)] : [];
  const from = (rowSource) =>
    record ? ` from ${record}${rowSource ? `, lateral ${rowSource}` : ''}` : rowSource ? ` from ${rowSource}` : '';
  let sql;
  if (fn.returnsVoid) sql = `select ${call}${from(null)}`;
  else if (fn.returnsSet) sql = `select coalesce(json_agg(_r), '[]')::text as body${from(`${call} _r`)}`;
  else if (fn.returnsRow) sql = `select row_to_json(_r)::text as body${from(`${call} _r`)}`;
  else sql = `select to_json(${call})::text as body${from(null)}`;

  const body = await db.asClient(caller, async (tx) => {
    const { rows } = await tx.query(sql, params);
    return fn.returnsVoid ? null : (rows[0]?.body ?? 'null');
  });
  if (fn.returnsVoid) {
    send(res, 204, null);
    return;
  }
  if (wantsSingleObject(req) && fn.returnsSet) {
    const rows = JSON.parse(body);
    if (rows.length !== 1) throw singleObjectError(rows.length);
    send(res, 200, JSON.stringify(rows[0]), { 'Content-Type': `${OBJECT_MEDIA_TYPE}; charset=utf-8` });
    return;
  }
  send(res, 200, body);
}

/** Handles a request under /rest/v1 for an already identified caller. */
export async function handleRest({ req, res, url, subpath, db, caller }) {
  try {
    requestedSchema(req);
    const segments = subpath.split('/').filter(Boolean).map(decodeURIComponent);
    if (segments.length === 2 && segments[0] === 'rpc') {
      await handleRpc({ req, res, url, db, caller }, segments[1]);
      return;
    }
    if (segments.length !== 1) {
      throw restError(404, 'PGRST125', `Invalid path specified in request URL: ${url.pathname}`);
    }
    const table = lookupTable(db.catalog, segments[0]);
    const ctx = { req, res, url, table, db, caller };
    switch (req.method) {
      case 'GET':
      case 'HEAD':
        await handleRead(ctx);
        return;
      case 'POST':
        await handleInsert(ctx);
        return;
      case 'PATCH':
        await handleUpdate(ctx);
        return;
      case 'DELETE':
        await handleDelete(ctx);
        return;
      default:
        throw restError(405, 'PGRST117', `Unsupported HTTP method: ${req.method}`);
    }
  } catch (error) {
    const answer = fromDatabaseError(error, caller.role);
    send(res, answer.status, answer.body, answer.headers);
  }
}
