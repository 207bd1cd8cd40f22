import "./voice/startFirst";
import { createApp } from "vue";
import App from "./App.vue";
import { router } from "./router";
import { flushWorkspaceState } from "./state/workspaceState";
import "./styles/tokens.css";
import "./styles/base.css";

// A save waits a moment after each change: when the app ends (the desktop
// shell says so before it quits) or the page goes away, it is written at once.
window.addEventListener("velmora:before-quit", flushWorkspaceState);
window.addEventListener("pagehide", flushWorkspaceState);

createApp(App).use(router).mount("#app");
