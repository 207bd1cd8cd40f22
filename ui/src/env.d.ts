/// <reference types="vite/client" />

declare module "*.vue" {
  import type { DefineComponent } from "vue";
  const component: DefineComponent<object, object, unknown>;
  export default component;
}

interface ImportMetaEnv {
  /** The hosted backend's project URL. */
  readonly VITE_SUPABASE_URL?: string;
  /** The hosted backend's publishable key. */
  readonly VITE_SUPABASE_PUBLISHABLE_KEY?: string;
  /** The http(s) site serving these pages that the desktop app opens in the browser to sign in. */
  readonly VITE_SIGN_IN_SITE_URL?: string;
  /** Google's token-information endpoint (default https://oauth2.googleapis.com/tokeninfo). */
  readonly VITE_GOOGLE_TOKENINFO_URL?: string;
}

interface ImportMeta {
  readonly env: ImportMetaEnv;
}
