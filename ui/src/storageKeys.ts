// Every browser-storage key the interface reads or writes. Keys live in local
// storage unless their name says otherwise.
export const STORAGE_KEYS = {
  /** The hosted backend's session, written by its client library. */
  backendAuth: "velmora.supabase.auth",
  /** The page-global workspace state (JSON). */
  workspaceState: "velmora:workspace-state:v1",
  /** "enter-submit" or "shift-enter-submit". */
  inputSubmitKeymap: "velmora.inputSubmitKeymap",
  /** "ja", "en", "ko" or "zh". */
  locale: "velmora.locale",
  /** The voice shortcut key, default "control-space". */
  voiceShortcut: "velmora.voiceShortcut",
  /** 32 hexadecimal digits identifying this device for Apple Calendar. */
  appleCalendarDeviceId: "velmora.apple-calendar.device-id",
  /** The last 80 OAuth log entries. */
  oauthDebugLog: "velmora:oauth-debug-log",
  /** Session storage: session and nonce saved before a provider consent. */
  externalOAuthReturnSession: "velmora.external-oauth.return-session",
  /** The browser-only document store. */
  webDocuments: "velmora:web-documents:v2",
  /** Mail draft versions. */
  mailReplyHistory: "velmora:mail-reply-history:v1",
  /** The invoice draft. */
  invoiceWorkspace: "velmora:invoice-workspace:v1",
  /** Invoice draft versions. */
  invoiceWorkspaceHistory: "velmora:invoice-workspace-history:v1",
} as const;

export type StorageKey = (typeof STORAGE_KEYS)[keyof typeof STORAGE_KEYS];
