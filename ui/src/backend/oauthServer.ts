import type { OAuthAuthorizationDetails, OAuthRedirect } from "@supabase/supabase-js";
import { requireBackendClient } from "./client";

// The backend's own OAuth server: the consent page reads an authorization
// request and answers it. The page navigates itself, so the library is told not
// to redirect and the answer's redirect_url is returned.

/** The authorization request, or a redirect when it has already been decided. */
export async function getOAuthAuthorizationDetails(
  authorizationId: string,
): Promise<OAuthAuthorizationDetails | OAuthRedirect> {
  const { data, error } = await requireBackendClient().auth.oauth.getAuthorizationDetails(authorizationId);
  if (error) throw error;
  return data;
}

/** Approves the authorization request; resolves with where the browser goes next. */
export async function approveOAuthAuthorization(authorizationId: string): Promise<OAuthRedirect> {
  const { data, error } = await requireBackendClient().auth.oauth.approveAuthorization(authorizationId, {
    skipBrowserRedirect: true,
  });
  if (error) throw error;
  return data;
}

/** Denies the authorization request; resolves with where the browser goes next. */
export async function denyOAuthAuthorization(authorizationId: string): Promise<OAuthRedirect> {
  const { data, error } = await requireBackendClient().auth.oauth.denyAuthorization(authorizationId, {
    skipBrowserRedirect: true,
  });
  if (error) throw error;
  return data;
}
