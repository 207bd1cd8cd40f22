// The mail draft and the small text rules of the inbox: reading a stored
// draft, its fingerprint for the version list, the reply prefill, address
// entry, and how envelopes are shown.

export interface MailDraft {
  to: string[];
  cc: string[];
  bcc: string[];
  subject: string;
  body: string;
}

export const EMPTY_DRAFT: Readonly<MailDraft> = Object.freeze({ to: [], cc: [], bcc: [], subject: "", body: "" });

export function emptyDraft(): MailDraft {
  return { to: [], cc: [], bcc: [], subject: "", body: "" };
}

function flattenAddresses(value: unknown, into: string[]): void {
  if (Array.isArray(value)) {
    for (const item of value) flattenAddresses(item, into);
  } else if (typeof value === "string") {
    into.push(value);
  }
}

/** Addresses from a stored field: nested lists or comma-separated text, split at ",", trimmed, blanks dropped. */
export function normalizeAddresses(value: unknown): string[] {
  const pieces: string[] = [];
  flattenAddresses(value, pieces);
  return pieces
    .flatMap((piece) => piece.split(","))
    .map((address) => address.trim())
    .filter((a) => a !== "");
}

/** A stored draft in normal form; null when it is not an object at all. */
export function normalizeDraft(value: unknown): MailDraft | null {
  if (typeof value !== "object" || value === null || Array.isArray(value)) return null;
  const raw = value as Record<string, unknown>;
  return {
    to: normalizeAddresses(raw.to),
    cc: normalizeAddresses(raw.cc),
    bcc: normalizeAddresses(raw.bcc),
    subject: typeof raw.subject === "string" ? raw.subject : "",
    body: typeof raw.body === "string" ? raw.body : "",
  };
}

export function isDraftEmpty(draft: MailDraft): boolean {
  return (
    draft.to.length === 0 &&
    draft.cc.length === 0 &&
    draft.bcc.length === 0 &&
    draft.subject.trim() === "" &&
    draft.body.trim() === ""
  );
}

/** A stored snapshot the version list keeps: a draft that is not empty. */
export function readDraftSnapshot(value: unknown): MailDraft | null {
  const draft = normalizeDraft(value);
  return draft !== null && !isDraftEmpty(draft) ? draft : null;
}

/** The draft as front matter and body; equal drafts give equal text. */
export function draftFingerprint(value: MailDraft): string {
  const draft = normalizeDraft(value) ?? emptyDraft();
  const lines = ["---"];
  for (const field of ["to", "cc", "bcc"] as const) {
    const addresses = draft[field];
    if (addresses.length === 0) {
      lines.push(`${field}: []`);
    } else {
      lines.push(`${field}:`);
      for (const address of addresses) lines.push(`  - ${JSON.stringify(address)}`);
    }
  }
  lines.push(`subject: ${JSON.stringify(draft.subject)}`, "---", draft.body);
  return lines.join("\n");
}

/** The label a draft version gets: the trimmed subject, else "Mail draft". */
export function draftVersionLabel(draft: MailDraft): string {
  return draft.subject.trim() || "Mail draft";
}

export const UNKNOWN_SENDER = "(unknown)";
export const NO_SUBJECT = "(no subject)";

/** "Re: " before the subject unless it already starts with "re:" in any case. */
export function replySubject(subject: string): string {
  const shown = subject.trim() || NO_SUBJECT;
  return shown.toLowerCase().startsWith("re:") ? shown : `Re: ${shown}`;
}

/** The draft a reply to a message from `from` about `subject` starts with. */
export function replyDraft(from: string, subject: string): MailDraft {
  return { to: [from.trim() || UNKNOWN_SENDER], cc: [], bcc: [], subject: replySubject(subject), body: "" };
}

export const ORIGINAL_MESSAGE_MARK = "--- Original Message ---";

/** The reply body quoting `message`: nothing when the message is blank. */
export function quotedReplyBody(message: string): string {
  const trimmed = message.trim();
  return trimmed === "" ? "" : `\n\n${ORIGINAL_MESSAGE_MARK}\n${trimmed}`;
}

/** `list` with the addresses typed into `text` (split at ",", trimmed, blanks dropped) appended, first occurrences kept. */
export function appendAddresses(list: readonly string[], text: string): string[] {
  const typed = text
    .split(",")
    .map((address) => address.trim())
    .filter((address) => address !== "");
  return [...new Set([...list, ...typed])];
}

/** The envelope's recipient kind: "Bcc" when it has a Bcc, else "Cc" when it has a Cc, else "To". */
export function recipientKind(envelope: { cc?: unknown; bcc?: unknown }): "To" | "Cc" | "Bcc" {
  const present = (value: unknown) => typeof value === "string" && value.trim() !== "";
  if (present(envelope.bcc)) return "Bcc";
  if (present(envelope.cc)) return "Cc";
  return "To";
}

const two = (value: number) => String(value).padStart(2, "0");

/**
 * An envelope's date in local time: "HH:mm" today, "MM/dd HH:mm" this year,
 * "yy/MM/dd" before; unreadable text with white space collapsed, cut to 16
 * characters; blank text gives nothing.
 */
export function envelopeDate(text: string, now: Date = new Date()): string {
  if (text.trim() === "") return "";
  const date = new Date(text);
  if (Number.isNaN(date.getTime())) return [...text.trim().replace(/\s+/g, " ")].slice(0, 16).join("");
  const time = `${two(date.getHours())}:${two(date.getMinutes())}`;
  if (date.getFullYear() !== now.getFullYear()) {
    return `${two(date.getFullYear() % 100)}/${two(date.getMonth() + 1)}/${two(date.getDate())}`;
  }
  if (date.getMonth() === now.getMonth() && date.getDate() === now.getDate()) return time;
  return `${two(date.getMonth() + 1)}/${two(date.getDate())} ${time}`;
}

/** A sender address as shown: the e-mail alone, or "Name <e-mail>" when the name says more. */
export function senderAddressText(address: { senderEmail: string; displayName: string | null }): string {
  const name = (address.displayName ?? "").trim();
  if (name === "" || name === address.senderEmail) return address.senderEmail;
  return `${name} <${address.senderEmail}>`;
}
