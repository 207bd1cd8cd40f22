import { afterEach, describe, expect, it } from "vitest";
import { STORAGE_KEYS } from "../../storageKeys";
import { LOCALES, TRANSLATIONS, resetLocale, setLocale, t, translate, useLocale } from "./i18n";

afterEach(() => {
  localStorage.clear();
  resetLocale();
});

describe("the translation table", () => {
  it("has a text in every locale for every key, Korean and Chinese written in their own scripts", () => {
    for (const [key, texts] of Object.entries(TRANSLATIONS)) {
      for (const { code } of LOCALES) expect(texts[code], `${key} ${code}`).toMatch(/\S/);
      // Every Korean text either has Hangul or is a product name kept as is.
      if (!/^(iOS \/ Apple|Gmail|Outlook)/.test(texts.ko) && !/^[A-Z/]+/.test(texts.ko)) {
        expect(texts.ko, `${key} ko`).toMatch(/[\uac00-\ud7a3]/);
      }
      // Chinese must not be the Japanese text left untranslated (kana).
      expect(texts.zh, `${key} zh`).not.toMatch(/[\u3040-\u30ff]/);
    }
  });

  it("fills the named parameter, empty by default", () => {
    expect(translate("integrations.disconnect", "ja", { capability: "メール" })).toBe("メール解除");
    expect(translate("integrations.disconnect", "ko", { capability: "메일" })).toBe("메일 해제");
    expect(translate("integrations.disconnect", "zh", { capability: "邮件" })).toBe("解除邮件");
    expect(translate("integrations.disconnect", "en")).toBe("Disconnect ");
  });

  it("falls back to the key itself for an unknown key", () => {
    expect(translate("settings.nothing", "en")).toBe("settings.nothing");
  });
});

describe("the language", () => {
  const cases = [
    { stored: null, expected: "ja", text: "設定" },
    { stored: "fr", expected: "ja", text: "設定" },
    { stored: "EN", expected: "ja", text: "設定" },
    { stored: "ko", expected: "ko", text: "설정" },
    { stored: "zh", expected: "zh", text: "设置" },
  ];
  for (const { stored, expected, text } of cases) {
    it(`stored ${String(stored)} reads as ${expected}`, () => {
      if (stored !== null) localStorage.setItem(STORAGE_KEYS.locale, stored);
      expect(useLocale().value).toBe(expected);
      expect(t("settings.title")).toBe(text);
      expect(document.documentElement.lang).toBe(expected);
    });
  }

  it("is read once per page, and a change is stored and set on the document", () => {
    expect(useLocale().value).toBe("ja");
    localStorage.setItem(STORAGE_KEYS.locale, "en");
    expect(useLocale().value).toBe("ja");
    setLocale("en");
    expect(localStorage.getItem(STORAGE_KEYS.locale)).toBe("en");
    expect(document.documentElement.lang).toBe("en");
    expect(t("settings.backToTranscript")).toBe("Back to input");
  });
});
