// The "Manuscript Patch" text form in which the core returns a model's edit,
// and its application to a document body. Models copy text loosely, so old
// lines are found by ever looser comparisons, but never where they would
// touch lines an earlier hunk already replaces.

/** One hunk: the lines it expects (context included) and the lines it writes. */
export interface PatchHunk {
  oldLines: string[];
  newLines: string[];
}

const BEGIN_MARKER = "*** Begin Manuscript Patch";
const END_MARKER = "*** End Manuscript Patch";
const UPDATE_RANGE_PREFIX = "*** Update Range:";
const FENCE = "```";

export const PATCH_ERRORS = {
  format: "Manuscript Patchの形式が正しくありません",
  noRange: "Manuscript Patchの変更範囲が見つかりません",
  lineForm: "Manuscript Patchの行形式が正しくありません: ",
  noChanges: "Manuscript Patchに変更がありません",
  notFound: "パッチの対象行を文書内で見つけられませんでした:",
} as const;

function unfence(text: string): string {
  const trimmed = text.trim();
  if (!trimmed.startsWith(FENCE)) return text;
  const lines = trimmed.split("\n");
  lines.shift();
  if (lines.length > 0 && lines[lines.length - 1] === FENCE) lines.pop();
  return lines.join("\n");
}

/** The hunks of a patch text; throws with the user-facing message when the text is not a patch. */
export function parseManuscriptPatch(text: string): PatchHunk[] {
  const lines = unfence(text).replace(/\r\n?/g, "\n").split("\n");
  while (lines.length > 0 && lines[lines.length - 1] === "") lines.pop();

  const begin = lines.findIndex((line) => line.trim() === BEGIN_MARKER);
  let end = -1;
  for (let i = lines.length - 1; i >= 0; i -= 1) {
    if (lines[i]!.trim() === END_MARKER) {
      end = i;
      break;
    }
  }
  if (begin < 0 || end <= begin) throw new Error(PATCH_ERRORS.format);

  const hunks: PatchHunk[] = [];
  let hunk: PatchHunk | null = null;
  for (const line of lines.slice(begin + 1, end)) {
    if (line.trim().startsWith("@@")) {
      hunk = { oldLines: [], newLines: [] };
      hunks.push(hunk);
      continue;
    }
    if (line.startsWith(UPDATE_RANGE_PREFIX)) continue;
    if (!hunk) {
      if (line.trim() !== "") throw new Error(PATCH_ERRORS.noRange);
      continue;
    }
    const content = line.slice(1);
    if (line.startsWith("-")) hunk.oldLines.push(content);
    else if (line.startsWith("+")) hunk.newLines.push(content);
    else if (line.startsWith(" ")) {
      hunk.oldLines.push(content);
      hunk.newLines.push(content);
    } else throw new Error(PATCH_ERRORS.lineForm + line);
  }
  const changing = hunks.filter((h) => h.oldLines.length > 0 || h.newLines.length > 0);
  if (changing.length === 0) throw new Error(PATCH_ERRORS.noChanges);
  return changing;
}

/** Dashes, curly quotes and wide spaces that models swap for their plain forms. */
function normaliseTypography(line: string): string {
  return line
    .replace(/[\u2010-\u2015\u2212]/g, "-")
    .replace(/[\u2018-\u201B]/g, "'")
    .replace(/[\u201C-\u201F]/g, '"')
    .replace(/[\u00A0\u2002-\u200A\u202F\u205F\u3000]/g, " ");
}

/** The comparisons tried in turn, strictest first, over every position before the next. */
const LINE_COMPARISONS: ((line: string) => string)[] = [
  (line) => line,
  (line) => line.trimEnd(),
  (line) => line.trim(),
  (line) => normaliseTypography(line).trim(),
];

interface Replacement {
  start: number;
  deleteCount: number;
  newLines: string[];
  order: number;
}

function findWindow(lines: string[], wanted: string[], searchStart: number, taken: Replacement[]): number {
  const lastStart = lines.length - wanted.length;
  if (lastStart < 0) return -1;
  const overlapsTaken = (start: number) =>
    taken.some((r) => r.deleteCount > 0 && start < r.start + r.deleteCount && r.start < start + wanted.length);
  for (const compare of LINE_COMPARISONS) {
    const target = wanted.map(compare);
    for (let start = Math.min(searchStart, lastStart); start <= lastStart; start += 1) {
      if (overlapsTaken(start)) continue;
      if (target.every((line, offset) => compare(lines[start + offset]!) === line)) return start;
    }
  }
  return -1;
}

/** The body with the patch applied; throws with the user-facing message when it does not apply. */
export function applyManuscriptPatch(body: string, patch: string): string {
  const hunks = parseManuscriptPatch(patch);
  const endsWithBreak = body.endsWith("\n");
  const lines = body === "" ? [] : (endsWithBreak ? body.slice(0, -1) : body).split("\n");

  const replacements: Replacement[] = [];
  let searchStart = 0;
  hunks.forEach((hunk, order) => {
    if (hunk.oldLines.length === 0) {
      replacements.push({ start: lines.length, deleteCount: 0, newLines: hunk.newLines, order });
      return;
    }
    const start = findWindow(lines, hunk.oldLines, searchStart, replacements);
    if (start < 0) throw new Error([PATCH_ERRORS.notFound, ...hunk.oldLines].join("\n"));
    replacements.push({ start, deleteCount: hunk.oldLines.length, newLines: hunk.newLines, order });
    searchStart = start + hunk.oldLines.length;
  });

  // From the bottom up, so that earlier positions stay valid; of two insertions
  // at the same place the later hunk goes in first and so ends up after.
  replacements.sort((a, b) => b.start - a.start || b.order - a.order);
  for (const r of replacements) lines.splice(r.start, r.deleteCount, ...r.newLines);
  const joined = lines.join("\n");
  return endsWithBreak ? `${joined}\n` : joined;
}
