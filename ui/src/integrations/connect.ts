import { requireSession } from "../backend/auth";
import { backendSettings, requireBackendClient } from "../backend/client";
import { invokeCore, isDesktopRuntime, openExternal } from "../bridge/desktop";
import { KINDS, type CloudKind } from "./kinds";
import { logOAuth, redactUrl } from "./oauthLog";
import { makeNonce, saveReturnSession } from "./returnSession";

// Starting a provider consent: through the backend's OAuth sign-in, in the
// system browser with the core's loopback listener as the way back when in the
// desktop app, else in this tab.

export const BROWSER_REQUIRED = "外部連携はブラウザ環境で実行してください";

/** "{label} の連携URLを取得できませんでした" */
export function consentUrlMissingText(kind: CloudKind): string {
  return `${KINDS[kind].label} の連携URLを取得できませんでした`;
}

/** "{label} の連携はバックエンドで有効になっていません（…）" */
export function providerNotEnabledText(kind: CloudKind): string {
  return `${KINDS[kind].label} の連携はバックエンドで有効になっていません（プロバイダーのクライアント設定が必要です）`;
}

// The backend answers a sign-in with a provider it has not enabled by an error
// page, which would open in the user's browser with nothing said in the app.
// Its public settings name the enabled providers; when they cannot be read,
// the sign-in itself decides.
async function signInProviderEnabled(provider: string): Promise<boolean> {
  const settings = backendSettings();
  if (!settings) return true;
  try {
    const response = await fetch(new URL("auth/v1/settings", settings.url.replace(/\/*$/, "/")), {
      headers: { apikey: settings.publishableKey },
    });
    if (!response.ok) return true;
    const body = (await response.json()) as { external?: Record<string, unknown> } | null;
    return body?.external?.[provider] !== false;
  } catch {
    return true;
  }
}

function messageOf(error: unknown): string {
  if (error instanceof Error) return error.message;
  if (typeof error === "string") return error;
  const message = (error as { message?: unknown } | null)?.message;
  return typeof message === "string" ? message : String(error);
}

async function redirectTarget(desktop: boolean): Promise<URL> {
  if (desktop) {
    const callbackUrl = await invokeCore<unknown>("start_oauth_callback_server", undefined, "外部連携");
    if (typeof callbackUrl !== "string" || callbackUrl === "")
      throw new Error("外部連携の戻り先URLを取得できませんでした");
    return new URL(callbackUrl);
  }
  return new URL(window.location.origin + window.location.pathname);
}

/**
 * Starts the consent for one cloud kind. In the desktop app it resolves once
 * the consent page is open in the system browser; in a browser this tab leaves
 * for the consent page.
 */
export async function connectIntegration(kind: CloudKind): Promise<void> {
  const info = KINDS[kind];
  try {
    const client = requireBackendClient();
    const session = await requireSession();
    if (typeof window === "undefined") throw new Error(BROWSER_REQUIRED);
    const desktop = isDesktopRuntime();
    const signInProvider = info.signInProvider as "google" | "azure";
    if (!(await signInProviderEnabled(signInProvider))) throw new Error(providerNotEnabledText(kind));

    const nonce = makeNonce();
    saveReturnSession({
      accessToken: session.access_token,
      refreshToken: session.refresh_token,
      userId: session.user.id,
      nonce,
      provider: kind,
    });

    const target = await redirectTarget(desktop);
    target.searchParams.set("settings", "integrations");
    target.searchParams.set("integration", kind);
    target.searchParams.set("integration_nonce", nonce);
    const redirectTo = target.toString();

    logOAuth("connect:start", {
      authProvider: info.signInProvider,
      integrationProvider: kind,
      isDesktopRuntime: desktop,
      openInSystemBrowser: desktop,
      redirectTo: redactUrl(redirectTo),
      currentUrl: redactUrl(window.location.href),
    });

    const { data, error } = await client.auth.signInWithOAuth({
      provider: signInProvider,
      options: {
        redirectTo,
        scopes: info.scopes.join(" "),
        queryParams: { ...info.queryParams },
        skipBrowserRedirect: desktop,
      },
    });
    if (error) throw error;
    if (!desktop) return;

    const oauthUrl = data?.url;
    if (!oauthUrl) throw new Error(consentUrlMissingText(kind));
    const parsed = new URL(oauthUrl);
    const consentTarget = parsed.searchParams.get("redirect_to");
    logOAuth("connect:open-system-browser", {
      oauthUrl: {
        origin: parsed.origin,
        pathname: parsed.pathname,
        hasRedirectTo: consentTarget !== null,
        redirectTo: consentTarget === null ? null : redactUrl(consentTarget),
      },
    });
    await openExternal(oauthUrl);
    logOAuth("connect:system-browser-opened", { integrationProvider: kind });
  } catch (error) {
    logOAuth("connect:error", { integrationProvider: kind, message: messageOf(error) });
    throw error;
  }
}
