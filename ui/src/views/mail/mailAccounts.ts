// The inbox's accounts and the core's mail commands: one account per
// connected Gmail and Outlook integration plus the IMAP/SMTP account, the
// OAuth context each cloud command carries (with a token fetched from the
// backend right before the command), and the sender addresses of an account.
import { requireBackendClient } from "../../backend/client";
import { invokeCore } from "../../bridge/desktop";
import { connectedOf, integrationAccessToken, listIntegrations } from "../../integrations/integrations";
import { KINDS } from "../../integrations/kinds";
import { shownName, type IntegrationRecord } from "../../integrations/records";

export const MAIL_FEATURE_LABEL = "メール連携";

export type MailProvider = "google_mail" | "microsoft_mail" | "imap_smtp";

export interface MailAccount {
  /** The integration id, or "imap_smtp". */
  id: string;
  provider: MailProvider;
  accountEmail: string;
  displayName: string;
}

export const IMAP_SMTP_ID = "imap_smtp";

export const PROVIDER_LABELS: Readonly<Record<MailProvider, string>> = {
  google_mail: KINDS.google_mail.label,
  microsoft_mail: KINDS.microsoft_mail.label,
  imap_smtp: "IMAP/SMTP",
};

/** One line of an inbox column, as the core answers it. */
export interface MailEnvelope {
  id: string;
  subject: string;
  from: string;
  to: string;
  date: string;
  cc?: string;
  bcc?: string;
  flags: string[];
}

export interface MailSenderAddress {
  id: string;
  integrationId: string;
  provider: string;
  senderEmail: string;
  displayName: string | null;
  isPrimary: boolean;
  isDefault: boolean;
  verificationStatus: string | null;
}

/** The core's `MailOAuthContext`. */
export interface MailOAuthContext {
  provider: string;
  accountId: string;
  accountEmail: string;
  displayName: string;
  accessToken: string;
  senderEmail?: string;
}

export interface ImapSmtpSummary {
  configured: boolean;
  smtpUser: string;
  host: string;
}

const text = (value: unknown): string => (typeof value === "string" ? value : "");

export function accountOfIntegration(record: IntegrationRecord): MailAccount | null {
  if (record.provider !== "google_mail" && record.provider !== "microsoft_mail") return null;
  const displayName = shownName(record);
  return {
    id: record.id,
    provider: record.provider,
    accountEmail: record.externalAccountId.trim() || displayName,
    displayName,
  };
}

export function imapSmtpAccount(settings: ImapSmtpSummary): MailAccount {
  return {
    id: IMAP_SMTP_ID,
    provider: "imap_smtp",
    accountEmail: settings.smtpUser,
    displayName: settings.smtpUser.trim() || settings.host,
  };
}

/** The cloud accounts sorted by provider label and display name, then the IMAP/SMTP account when configured. */
export function mailAccounts(records: readonly IntegrationRecord[], imap: ImapSmtpSummary | null): MailAccount[] {
  const cloud = connectedOf(records, ["google_mail", "microsoft_mail"])
    .map(accountOfIntegration)
    .filter((account): account is MailAccount => account !== null)
    .sort(
      (a, b) =>
        PROVIDER_LABELS[a.provider].localeCompare(PROVIDER_LABELS[b.provider]) ||
        a.displayName.localeCompare(b.displayName),
    );
  return imap?.configured ? [...cloud, imapSmtpAccount(imap)] : cloud;
}

async function imapSmtpSummary(): Promise<ImapSmtpSummary | null> {
  try {
    const raw = await invokeCore<Record<string, unknown>>("mail_get_imap_smtp_settings", undefined, MAIL_FEATURE_LABEL);
    return { configured: raw?.configured === true, smtpUser: text(raw?.smtpUser), host: text(raw?.host) };
  } catch {
    // Without a readable IMAP/SMTP account the cloud accounts still show.
    return null;
  }
}

/** Every mail account of the user: integrations from the backend and the core's IMAP/SMTP settings. */
export async function loadMailAccounts(): Promise<MailAccount[]> {
  const [records, imap] = await Promise.all([listIntegrations(), imapSmtpSummary()]);
  return mailAccounts(records, imap);
}

export const NO_OAUTH_FOR_IMAP = "IMAP/SMTPアカウントにはOAuth情報がありません";

/** The OAuth context of a cloud account with a fresh access token; null for the IMAP/SMTP account. */
export async function oauthContext(account: MailAccount, senderEmail?: string): Promise<MailOAuthContext | null> {
  if (account.provider === "imap_smtp") return null;
  const accessToken = await integrationAccessToken(account.provider, account.id);
  const context: MailOAuthContext = {
    provider: account.provider,
    accountId: account.id,
    accountEmail: account.accountEmail,
    displayName: account.displayName,
    accessToken,
  };
  if (senderEmail) context.senderEmail = senderEmail;
  return context;
}

async function requireOAuthContext(account: MailAccount): Promise<MailOAuthContext> {
  const context = await oauthContext(account);
  if (context === null) throw new Error(NO_OAUTH_FOR_IMAP);
  return context;
}

function envelopeOf(value: unknown): MailEnvelope | null {
  if (typeof value !== "object" || value === null) return null;
  const raw = value as Record<string, unknown>;
  return {
    id: text(raw.id),
    subject: text(raw.subject),
    from: text(raw.from),
    to: text(raw.to),
    date: text(raw.date),
    cc: text(raw.cc),
    bcc: text(raw.bcc),
    flags: Array.isArray(raw.flags) ? raw.flags.filter((flag): flag is string => typeof flag === "string") : [],
  };
}

export async function listEnvelopes(account: MailAccount): Promise<MailEnvelope[]> {
  const oauth = await oauthContext(account);
  const answer = await invokeCore<unknown>(
    "mail_list_envelopes",
    { account: null, folder: "INBOX", oauth },
    MAIL_FEATURE_LABEL,
  );
  return (Array.isArray(answer) ? answer : []).map(envelopeOf).filter((e): e is MailEnvelope => e !== null);
}

export async function readMessage(account: MailAccount, id: string): Promise<string> {
  const oauth = await oauthContext(account);
  const answer = await invokeCore<unknown>(
    "mail_read_message",
    { id, account: null, folder: "INBOX", oauth },
    MAIL_FEATURE_LABEL,
  );
  return text(answer);
}

export interface MailSendPayload {
  to: string[];
  cc: string[];
  bcc: string[];
  subject: string;
  body: string;
}

export async function sendMessage(account: MailAccount, payload: MailSendPayload, senderEmail?: string): Promise<void> {
  const oauth = await oauthContext(account, senderEmail);
  await invokeCore(
    "mail_send_message",
    { payload: { ...payload, subject: payload.subject.trim() }, account: null, oauth },
    MAIL_FEATURE_LABEL,
  );
}

function senderOf(value: unknown): MailSenderAddress | null {
  if (typeof value !== "object" || value === null) return null;
  const raw = value as Record<string, unknown>;
  const senderEmail = text(raw.senderEmail ?? raw.sender_email);
  if (senderEmail === "") return null;
  const nullable = (v: unknown) => (typeof v === "string" ? v : null);
  return {
    id: text(raw.id),
    integrationId: text(raw.integrationId ?? raw.permission_id),
    provider: text(raw.provider),
    senderEmail,
    displayName: nullable(raw.displayName ?? raw.display_name),
    isPrimary: (raw.isPrimary ?? raw.is_primary) === true,
    isDefault: (raw.isDefault ?? raw.is_default) === true,
    verificationStatus: nullable(raw.verificationStatus ?? raw.verification_status),
  };
}

const sendersOf = (value: unknown): MailSenderAddress[] =>
  (Array.isArray(value) ? value : []).map(senderOf).filter((s): s is MailSenderAddress => s !== null);

// The backend keeps the sender addresses of each integration; its rows are the
// ones shown. When it cannot store them, the core's list serves as it is.
async function storeSenders(account: MailAccount, senders: MailSenderAddress[]): Promise<MailSenderAddress[]> {
  try {
    const { data, error } = await requireBackendClient().rpc("upsert_mail_sender_addresses", {
      integration_id_value: account.id,
      provider_name: account.provider,
      sender_addresses: senders.map((sender) => ({
        senderEmail: sender.senderEmail,
        displayName: sender.displayName,
        isPrimary: sender.isPrimary,
        isDefault: sender.isDefault,
        verificationStatus: sender.verificationStatus,
        metadata: {},
      })),
    });
    if (error) return senders;
    const stored = sendersOf(data);
    return stored.length > 0 ? stored : senders;
  } catch {
    return senders;
  }
}

/** The addresses a cloud account may send from, as the backend stores them. */
export async function listSenderAddresses(account: MailAccount): Promise<MailSenderAddress[]> {
  const oauth = await requireOAuthContext(account);
  const senders = sendersOf(await invokeCore("mail_list_sender_addresses", { oauth }, MAIL_FEATURE_LABEL));
  return senders.length > 0 ? storeSenders(account, senders) : senders;
}

/** The sender to keep after the list changed: the chosen one when still listed, else the default, else the first. */
export function chooseSender(senders: readonly MailSenderAddress[], chosen: string): string {
  const lower = chosen.toLowerCase();
  if (chosen !== "" && senders.some((s) => s.senderEmail.toLowerCase() === lower)) {
    return senders.find((s) => s.senderEmail.toLowerCase() === lower)!.senderEmail;
  }
  return (senders.find((s) => s.isDefault) ?? senders[0])?.senderEmail ?? "";
}
