import * as auth from "../../src/backend/auth";
import { getBackendClient } from "../../src/backend/client";
import * as todos from "../../src/backend/todoRepository";
import type { VelmoraHarness } from "./harness";

// A page of the test build that exposes the backend modules, so that browser
// tests can call them on the page's own client, storage and origin.

const harness: VelmoraHarness = {
  ...auth,
  ...todos,
  async signUp(email, password) {
    const { error } = await getBackendClient()!.auth.signUp({ email, password });
    if (error) throw error;
  },
  async sessionTokens() {
    const session = await auth.ensureSession();
    return session ? { accessToken: session.access_token, refreshToken: session.refresh_token } : null;
  },
  async todoRows() {
    const { data, error } = await getBackendClient()!
      .from("todos")
      .select("id,title,source,assignee,completed,current_step_id")
      .order("created_at", { ascending: true });
    if (error) throw error;
    return data;
  },
  authUserChanges: [],
};

auth.onAuthUserChange((user) => harness.authUserChanges.push(user ? (user.email ?? "") : null));

window.velmoraHarness = harness;
