// Hosted Edge Function "external-integration-access-token": answers like the
// procedure get_external_integration_access_token (the provider access token
// as a JSON string, or null), but refreshes an expired token first with the
// provider's token endpoint and this project's client credentials.
//
// Body: {"provider_name": kind, "integration_id_value": id or null}, with the
// signed-in user's bearer token. Secrets: VELMORA_GOOGLE_CLIENT_ID,
// VELMORA_GOOGLE_CLIENT_SECRET, VELMORA_MICROSOFT_CLIENT_ID,
// VELMORA_MICROSOFT_CLIENT_SECRET (optional VELMORA_*_OAUTH_URL and
// VELMORA_MICROSOFT_TENANT); SUPABASE_URL, SUPABASE_ANON_KEY and
// SUPABASE_SERVICE_ROLE_KEY are provided by the platform.
//
// Deploy: supabase functions deploy external-integration-access-token
// The local backend serves the same route with the same shared code.

import { createClient } from "jsr:@supabase/supabase-js@2";
import {
  RefreshUnavailableError,
  freshIntegrationAccessToken,
  providerConfigFromEnv,
} from "../_shared/provider-oauth.js";

const CORS_HEADERS = {
  "Access-Control-Allow-Origin": "*",
  "Access-Control-Allow-Headers":
    "authorization, x-client-info, apikey, content-type",
  "Access-Control-Allow-Methods": "POST, OPTIONS",
};

function answer(status: number, body: unknown): Response {
  return new Response(JSON.stringify(body), {
    status,
    headers: { ...CORS_HEADERS, "Content-Type": "application/json" },
  });
}

Deno.serve(async (req: Request) => {
  if (req.method === "OPTIONS")
    return new Response(null, { status: 204, headers: CORS_HEADERS });
  if (req.method !== "POST")
    return answer(405, { message: "method not allowed" });

  const url = Deno.env.get("SUPABASE_URL") ?? "";
  const anonKey = Deno.env.get("SUPABASE_ANON_KEY") ?? "";
  const serviceKey = Deno.env.get("SUPABASE_SERVICE_ROLE_KEY") ?? "";
  const authorization = req.headers.get("Authorization") ?? "";

  let body: { provider_name?: unknown; integration_id_value?: unknown };
  try {
    body = await req.json();
  } catch {
    return answer(400, { message: "the body must be JSON", code: "bad_json" });
  }
  const kind = typeof body.provider_name === "string" ? body.provider_name : "";
  const integrationId =
    typeof body.integration_id_value === "string"
      ? body.integration_id_value
      : null;

  const asUser = createClient(url, anonKey, {
    global: { headers: { Authorization: authorization } },
  });
  const { data: userData, error: userError } = await asUser.auth.getUser();
  if (userError || !userData.user)
    return answer(401, { message: "sign-in required", code: "42501" });
  const userId = userData.user.id;
  const asService = createClient(url, serviceKey, {
    auth: { persistSession: false },
  });

  const rpc = async (
    client: typeof asUser,
    name: string,
    args: Record<string, unknown>,
  ) => {
    const { data, error } = await client.rpc(name, args);
    if (error) throw error;
    return data;
  };

  try {
    const token = await freshIntegrationAccessToken({
      kind,
      integrationId,
      providerConfig: (family: "google" | "microsoft") =>
        providerConfigFromEnv(family, (name) => Deno.env.get(name)),
      store: {
        validToken: (k: string, id: string | null) =>
          rpc(asUser, "get_external_integration_access_token", {
            provider_name: k,
            integration_id_value: id,
          }),
        expiredToken: async (k: string, id: string | null) => {
          const rows = await rpc(
            asService,
            "expired_external_integration_token",
            {
              user_id_value: userId,
              provider_name: k,
              integration_id_value: id,
            },
          );
          const row = Array.isArray(rows) ? rows[0] : rows;
          return row
            ? {
                integrationId: row.integration_id,
                refreshToken: row.refresh_token ?? null,
              }
            : null;
        },
        saveRefreshed: (
          id: string,
          outcome: {
            accessToken: string;
            refreshToken: string | null;
            expiresAt: string;
          },
        ) =>
          rpc(asService, "store_refreshed_external_integration_token", {
            user_id_value: userId,
            integration_id_value: id,
            access_token_value: outcome.accessToken,
            refresh_token_value: outcome.refreshToken,
            access_token_expires_at_value: outcome.expiresAt,
          }),
        markNeedsReauth: (id: string) =>
          rpc(asService, "mark_external_integration_needs_reauth", {
            user_id_value: userId,
            integration_id_value: id,
          }),
      },
    });
    return answer(200, token);
  } catch (error) {
    if (error instanceof RefreshUnavailableError)
      return answer(502, {
        message: error.message,
        code: "refresh_unavailable",
      });
    const message = (error as { message?: string })?.message ?? String(error);
    const code = (error as { code?: string })?.code ?? null;
    return answer(400, { message, code });
  }
});
