import { ref } from "vue";
import { readStorage, writeStorage } from "../../storage";
import { STORAGE_KEYS } from "../../storageKeys";

// The settings panel's languages. It is the one translated part of the UI:
// every text it shows is looked up here by key.

export const LOCALES = [
  { code: "ja", label: "日本語", format: "ja-JP" },
  { code: "en", label: "English", format: "en-US" },
  { code: "ko", label: "한국어", format: "ko-KR" },
  { code: "zh", label: "中文", format: "zh-CN" },
] as const;

export type Locale = (typeof LOCALES)[number]["code"];
export const DEFAULT_LOCALE: Locale = "ja";

type Texts = Record<Locale, string>;

const TEXTS = {
  "common.save": { ja: "保存", en: "Save", ko: "저장", zh: "保存" },
  "common.saving": { ja: "保存中", en: "Saving", ko: "저장 중", zh: "正在保存" },
  "common.checking": { ja: "確認中", en: "Checking", ko: "확인 중", zh: "正在确认" },
  "common.notChecked": { ja: "未確認", en: "Not checked", ko: "확인 안 됨", zh: "未确认" },
  "common.notSignedIn": { ja: "未ログイン", en: "Signed out", ko: "로그인 안 됨", zh: "未登录" },
  "common.signedIn": { ja: "ログイン中", en: "Signed in", ko: "로그인됨", zh: "已登录" },
  "common.signingIn": { ja: "ログイン中", en: "Signing in", ko: "로그인 중", zh: "正在登录" },
  "common.signingOut": { ja: "ログアウト中", en: "Signing out", ko: "로그아웃 중", zh: "正在退出登录" },
  "common.configured": { ja: "設定済み", en: "Configured", ko: "설정됨", zh: "已设置" },
  "common.notConfigured": { ja: "未設定", en: "Not configured", ko: "설정 안 됨", zh: "未设置" },
  "settings.title": { ja: "設定", en: "Settings", ko: "설정", zh: "设置" },
  "settings.back": { ja: "戻る", en: "Back", ko: "뒤로", zh: "返回" },
  "settings.backToTranscript": {
    ja: "入力画面に戻る",
    en: "Back to input",
    ko: "입력 화면으로 돌아가기",
    zh: "返回输入界面",
  },
  "settings.logout": { ja: "ログアウト", en: "Log out", ko: "로그아웃", zh: "退出登录" },
  "settings.language": { ja: "言語", en: "Language", ko: "언어", zh: "语言" },
  "settings.languageDescription": {
    ja: "設定画面の表示言語を切り替えます。",
    en: "Choose the display language for settings.",
    ko: "설정 화면의 표시 언어를 바꿉니다.",
    zh: "切换设置界面的显示语言。",
  },
  "settings.account": { ja: "アカウント", en: "Account", ko: "계정", zh: "账户" },
  "settings.localAccount": {
    ja: "このPCのローカルアカウント（{name}）",
    en: "This computer's local account ({name})",
    ko: "이 PC의 로컬 계정({name})",
    zh: "本机的本地账户（{name}）",
  },
  "settings.localSignIn": {
    ja: "ローカルアカウントでログイン",
    en: "Sign in with the local account",
    ko: "로컬 계정으로 로그인",
    zh: "使用本地账户登录",
  },
  "settings.email": { ja: "メールアドレス", en: "Email address", ko: "이메일 주소", zh: "电子邮件地址" },
  "settings.password": { ja: "パスワード", en: "Password", ko: "비밀번호", zh: "密码" },
  "settings.createAccount": { ja: "アカウント作成", en: "Create account", ko: "계정 만들기", zh: "创建账户" },
  "settings.browserSignIn": {
    ja: "ブラウザでログイン",
    en: "Sign in with browser",
    ko: "브라우저로 로그인",
    zh: "在浏览器中登录",
  },
  "settings.supabaseEnvRequired": {
    ja: "Supabase未設定です。VITE_SUPABASE_URL と VITE_SUPABASE_PUBLISHABLE_KEY を設定してからビルドしてください。",
    en: "Supabase is not configured. Set VITE_SUPABASE_URL and VITE_SUPABASE_PUBLISHABLE_KEY, then build again.",
    ko: "Supabase가 설정되지 않았습니다. VITE_SUPABASE_URL과 VITE_SUPABASE_PUBLISHABLE_KEY를 설정한 뒤 다시 빌드하세요.",
    zh: "尚未配置 Supabase。请设置 VITE_SUPABASE_URL 和 VITE_SUPABASE_PUBLISHABLE_KEY 后重新构建。",
  },
  "integrations.title": { ja: "外部連携", en: "External Integrations", ko: "외부 연동", zh: "外部集成" },
  "integrations.refresh": {
    ja: "外部連携を更新",
    en: "Refresh integrations",
    ko: "외부 연동 새로 고침",
    zh: "刷新外部集成",
  },
  "integrations.addCalendar": { ja: "カレンダーを追加", en: "Add Calendar", ko: "캘린더 추가", zh: "添加日历" },
  "integrations.addGmail": { ja: "Gmailを追加", en: "Add Gmail", ko: "Gmail 추가", zh: "添加 Gmail" },
  "integrations.addOutlook": { ja: "Outlookを追加", en: "Add Outlook", ko: "Outlook 추가", zh: "添加 Outlook" },
  "integrations.addOutlookCalendar": {
    ja: "Outlookカレンダーを追加",
    en: "Add Outlook Calendar",
    ko: "Outlook 캘린더 추가",
    zh: "添加 Outlook 日历",
  },
  "integrations.appleCalendar": {
    ja: "iOS / Apple Calendar",
    en: "iOS / Apple Calendar",
    ko: "iOS / Apple 캘린더",
    zh: "iOS / Apple 日历",
  },
  "integrations.appleCalendarLocal": {
    ja: "iCloudで同期されたこのMacのカレンダー",
    en: "This Mac's iCloud-synced calendar",
    ko: "iCloud로 동기화된 이 Mac의 캘린더",
    zh: "此 Mac 上通过 iCloud 同步的日历",
  },
  "integrations.checkAppleCalendar": { ja: "権限を確認", en: "Check access", ko: "권한 확인", zh: "检查权限" },
  "integrations.openAppleCalendarSettings": {
    ja: "権限要求後に設定を開く",
    en: "Request, then open Settings",
    ko: "권한 요청 후 설정 열기",
    zh: "请求权限后打开设置",
  },
  "integrations.appleCalendarReady": {
    ja: "iOS / Apple Calendarを利用できます",
    en: "iOS / Apple Calendar is ready",
    ko: "iOS / Apple 캘린더를 사용할 수 있습니다",
    zh: "iOS / Apple 日历已可使用",
  },
  "integrations.appleCalendarSettingsRequired": {
    ja: "macOSのカレンダー設定でVelmora Voiceをオンにしてください",
    en: "Turn on Velmora Voice in macOS Calendar settings.",
    ko: "macOS 캘린더 설정에서 Velmora Voice를 켜 주세요",
    zh: "请在 macOS 日历设置中开启 Velmora Voice",
  },
  "integrations.appleCalendarOpenSettings": {
    ja: "macOSのカレンダー設定を開きました",
    en: "Opened macOS Calendar settings",
    ko: "macOS 캘린더 설정을 열었습니다",
    zh: "已打开 macOS 日历设置",
  },
  "integrations.disconnect": {
    ja: "{capability}解除",
    en: "Disconnect {capability}",
    ko: "{capability} 해제",
    zh: "解除{capability}",
  },
  "integrations.calendar": { ja: "カレンダー", en: "Calendar", ko: "캘린더", zh: "日历" },
  "integrations.mail": { ja: "メール", en: "Mail", ko: "메일", zh: "邮件" },
  "integrations.imapSmtpAccount": {
    ja: "IMAP/SMTPメールアカウント",
    en: "IMAP/SMTP Mail Account",
    ko: "IMAP/SMTP 메일 계정",
    zh: "IMAP/SMTP 邮件账户",
  },
  "integrations.host": { ja: "ホスト", en: "Host", ko: "호스트", zh: "主机" },
  "integrations.smtpPort": { ja: "SMTPポート", en: "SMTP port", ko: "SMTP 포트", zh: "SMTP 端口" },
  "integrations.imapPort": { ja: "IMAPポート", en: "IMAP port", ko: "IMAP 포트", zh: "IMAP 端口" },
  "integrations.passwordChangeOnly": {
    ja: "変更時のみ入力",
    en: "Only enter when changing",
    ko: "변경할 때만 입력",
    zh: "仅在更改时输入",
  },
  "integrations.passwordOrAppPassword": {
    ja: "パスワードまたはアプリパスワード",
    en: "Password or app password",
    ko: "비밀번호 또는 앱 비밀번호",
    zh: "密码或应用专用密码",
  },
  "integrations.imapSaved": {
    ja: "IMAP/SMTPアカウントを保存済みです",
    en: "IMAP/SMTP account is saved",
    ko: "IMAP/SMTP 계정이 저장되어 있습니다",
    zh: "IMAP/SMTP 账户已保存",
  },
  "integrations.imapPrompt": {
    ja: "IMAP/SMTPで送受信するメールアカウントを入力してください",
    en: "Enter an email account for IMAP/SMTP send and receive.",
    ko: "IMAP/SMTP로 주고받을 메일 계정을 입력하세요",
    zh: "请输入用于通过 IMAP/SMTP 收发邮件的账户",
  },
  "integrations.imapSavedDone": {
    ja: "IMAP/SMTPアカウントを保存しました",
    en: "IMAP/SMTP account saved",
    ko: "IMAP/SMTP 계정을 저장했습니다",
    zh: "已保存 IMAP/SMTP 账户",
  },
  "keymap.title": { ja: "Enterキー動作", en: "Enter Key Behavior", ko: "Enter 키 동작", zh: "Enter 键行为" },
  "keymap.description": {
    ja: "送信と改行に使うキーを切り替えます。",
    en: "Choose which keys send and insert line breaks.",
    ko: "보내기와 줄바꿈에 쓸 키를 바꿉니다.",
    zh: "切换用于发送和换行的按键。",
  },
  "keymap.aria": { ja: "Enterキー動作", en: "Enter key behavior", ko: "Enter 키 동작", zh: "Enter 键行为" },
  "keymap.enterSubmit": {
    ja: "Enterで送信 / Shift+Enterで改行",
    en: "Enter to send / Shift+Enter for line break",
    ko: "Enter로 보내기 / Shift+Enter로 줄바꿈",
    zh: "Enter 发送 / Shift+Enter 换行",
  },
  "keymap.shiftEnterSubmit": {
    ja: "Enterで改行 / Shift+Enterで送信",
    en: "Enter for line break / Shift+Enter to send",
    ko: "Enter로 줄바꿈 / Shift+Enter로 보내기",
    zh: "Enter 换行 / Shift+Enter 发送",
  },
  "voice.title": {
    ja: "音声認識ショートカット",
    en: "Voice Recognition Shortcut",
    ko: "음성 인식 단축키",
    zh: "语音识别快捷键",
  },
  "voice.description": {
    ja: "このキー操作で聞き取りを開始・停止します。",
    en: "Use this shortcut to start or stop listening.",
    ko: "이 키 조합으로 듣기를 시작하거나 멈춥니다.",
    zh: "使用此快捷键开始或停止聆听。",
  },
  "voice.aria": {
    ja: "音声認識ショートカット",
    en: "Voice recognition shortcut",
    ko: "음성 인식 단축키",
    zh: "语音识别快捷键",
  },
} satisfies Record<string, Texts>;

export type TextKey = keyof typeof TEXTS;

/** Every key and its texts (read-only; for tests and tools). */
export const TRANSLATIONS: Readonly<Record<TextKey, Readonly<Texts>>> = TEXTS;

export function isLocale(value: unknown): value is Locale {
  return LOCALES.some((locale) => locale.code === value);
}

/** The stored language; an absent or unknown value reads as Japanese. */
export function storedLocale(): Locale {
  const stored = readStorage(STORAGE_KEYS.locale);
  return isLocale(stored) ? stored : DEFAULT_LOCALE;
}

let loaded = false;
const current = ref<Locale>(DEFAULT_LOCALE);

/** The panel's language, read from storage once per page on first use. */
export function useLocale() {
  if (!loaded) {
    loaded = true;
    current.value = storedLocale();
    applyDocumentLanguage(current.value);
  }
  return current;
}

function applyDocumentLanguage(locale: Locale): void {
  if (typeof document !== "undefined") document.documentElement.lang = locale;
}

/** Changes the language: stored, set on the document and applied to every text. */
export function setLocale(locale: Locale): void {
  useLocale();
  current.value = locale;
  writeStorage(STORAGE_KEYS.locale, locale);
  applyDocumentLanguage(locale);
}

/** Forgets the loaded language so the next use reads storage again (tests only). */
export function resetLocale(): void {
  loaded = false;
  current.value = DEFAULT_LOCALE;
}

/**
 * The text of a key in the locale, else in Japanese, else the key itself.
 * `{name}` placeholders take the named parameter (empty when not given).
 */
export function translate(key: string, locale: Locale, params: Record<string, string> = {}): string {
  const texts = (TEXTS as Record<string, Partial<Texts> | undefined>)[key];
  const text = texts?.[locale] || texts?.[DEFAULT_LOCALE] || key;
  return text.replace(/\{(\w+)\}/g, (_match, name: string) => params[name] ?? "");
}

/** `translate` in the current language; reactive where it is read in a render. */
export function t(key: TextKey, params?: Record<string, string>): string {
  return translate(key, useLocale().value, params);
}
