import { createRouter, createWebHistory, type RouteRecordRaw } from "vue-router";

// Each page is its own chunk: the sign-in and consent pages must not pull in
// the workspace's views and editor.
export const routes: RouteRecordRaw[] = [
  { path: "/", name: "index", component: () => import("./pages/WorkspacePage.vue") },
  { path: "/auth/login", name: "auth-login", component: () => import("./pages/LoginPage.vue") },
  { path: "/oauth/consent", name: "oauth-consent", component: () => import("./pages/OAuthConsentPage.vue") },
  {
    path: "/oauth/bot-complete",
    name: "oauth-bot-complete",
    component: () => import("./pages/OAuthBotCompletePage.vue"),
  },
  { path: "/:pathMatch(.*)*", name: "not-found", component: () => import("./pages/NotFoundPage.vue") },
];

export const router = createRouter({
  history: createWebHistory("/"),
  routes,
});
