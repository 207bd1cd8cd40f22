import { flushPromises, mount, type VueWrapper } from "@vue/test-utils";
import { TooltipProvider } from "reka-ui";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { defineComponent, h, nextTick } from "vue";
import { resetDesktopBridge } from "../../bridge/desktop";
import type { Todo } from "../../state/todo";
import { STORAGE_KEYS } from "../../storageKeys";
import ArtifactView from "./ArtifactView.vue";
import { newInvoiceWorkspace } from "./invoice";

const invoke = vi.fn(async (_command: string, _args?: Record<string, unknown>): Promise<unknown> => null);

const todo = (artifactKind: Todo["artifactKind"]): Todo => ({
  id: "todo-1",
  title: "請求書を作る",
  sourceText: "請求書を作る",
  dueHint: null,
  agentAssistScore: 50,
  artifactKind,
  executionSteps: [],
});

let wrapper: VueWrapper | undefined;

function mountView(selectedTodo: Todo | null = todo("invoice")): VueWrapper {
  const host = document.createElement("div");
  document.body.appendChild(host);
  wrapper = mount(
    defineComponent({ render: () => h(TooltipProvider, null, () => h(ArtifactView, { selectedTodo })) }),
    { attachTo: host },
  );
  return wrapper;
}

const field = (view: VueWrapper, name: string) => view.get(`[aria-label="${name}"]`);
const amount = (view: VueWrapper, key: string) => view.get(`[data-invoice-amount="${key}"]`).text();
const status = (view: VueWrapper) => view.get("[data-invoice-status]").text();
const button = (view: VueWrapper, text: string) => view.findAll("button").find((b) => b.text() === text)!;
const storedVersions = () => JSON.parse(localStorage.getItem(STORAGE_KEYS.invoiceWorkspaceHistory) ?? "[]");

beforeEach(() => {
  vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
  localStorage.clear();
  resetDesktopBridge();
  invoke.mockReset();
  invoke.mockResolvedValue(null);
  window.__VELMORA_SHELL__ = { metadata: { currentWindow: { label: "transcript" } }, invoke };
});

afterEach(() => {
  wrapper?.unmount();
  wrapper = undefined;
  document.body.innerHTML = "";
  delete window.__VELMORA_SHELL__;
  resetDesktopBridge();
  vi.useRealTimers();
});

describe("the artifact tab", () => {
  it("offers the invoice template, pressed, beside its preview", () => {
    const view = mountView();
    expect(view.get("section").attributes("aria-label")).toBe("成果物テンプレート");
    const list = view.get('nav[aria-label="テンプレート一覧"]');
    expect(list.text()).toContain("請求書テンプレート");
    expect(list.text()).toContain("請求先、明細、振込先を編集できる請求書");
    expect(list.get("button").attributes("aria-pressed")).toBe("true");
    expect(view.find('[aria-label="選択中の成果物テンプレート"] #invoiceDocument').exists()).toBe(true);
  });
});

describe("the invoice template", () => {
  it("names every field and shows its placeholder", () => {
    const view = mountView();
    const fields: [name: string, placeholder: string, tag?: string][] = [
      ["請求書番号", "請求書番号"],
      ["発行日", "発行日"],
      ["支払期限", "支払期限"],
      ["請求先会社名", "会社名"],
      ["請求先部署", "部署"],
      ["請求先担当者", "担当者名"],
      ["請求先郵便番号", "郵便番号"],
      ["請求先住所", "住所", "textarea"],
      ["請求元会社名", "会社名"],
      ["登録番号", "登録番号"],
      ["代表者名", "代表者名"],
      ["請求元郵便番号", "郵便番号"],
      ["請求元住所", "住所", "textarea"],
      ["メールアドレス", "メールアドレス"],
      ["電話番号", "電話番号"],
      ["金融機関", "金融機関"],
      ["支店", "支店"],
      ["口座種別", "口座種別"],
      ["口座番号", "口座番号"],
      ["口座名義", "口座名義"],
      ["備考", "備考", "textarea"],
    ];
    for (const [name, placeholder, tag = "input"] of fields) {
      const element = view.get(`#invoiceDocument [aria-label="${name}"]:is(input, textarea)`);
      expect(element.element.tagName.toLowerCase(), name).toBe(tag);
      expect(element.attributes("placeholder"), name).toBe(placeholder);
    }
    for (const name of ["数量 1", "単価 1", "数量 2", "単価 2"]) {
      expect(field(view, name).attributes()).toMatchObject({ type: "number", min: "0" });
    }
    const sheet = view.get("#invoiceDocument");
    expect(sheet.classes()).toEqual(["invoice-sample", "invoice-paper-a4"]);
    expect(sheet.attributes("aria-label")).toBe("請求書");
    expect(sheet.attributes("style")).toContain("--invoice-paper-width: 210mm");
    const sections = view.findAll("#invoiceDocument section").map((s) => s.attributes("aria-label"));
    expect(sections).toEqual(["請求先と請求元", "請求金額", "請求明細", "消費税と合計", "振込先", "備考"]);
  });

  it("works out the amounts as the quantities and prices change", async () => {
    const view = mountView();
    await field(view, "数量 1").setValue("3");
    await field(view, "単価 1").setValue("333");
    expect(view.get('[data-invoice-line-amount="0"]').text()).toBe("999");
    expect(view.get('[data-invoice-line-amount="1"]').text()).toBe("");
    expect([amount(view, "subtotal"), amount(view, "tax"), amount(view, "grand-total"), amount(view, "total")]).toEqual(
      ["999 円", "99 円", "1,098 円", "1,098 円"],
    );
    await field(view, "単価 2").setValue("10000");
    await field(view, "数量 2").setValue("");
    expect(view.get('[data-invoice-line-amount="1"]').text()).toBe("0");
    await field(view, "数量 2").setValue("2");
    expect(amount(view, "grand-total")).toBe("23,098 円");
  });
});

describe("the preview", () => {
  it("starts at the initial scale and toggles the expanded layout", async () => {
    const view = mountView();
    const editor = view.get(".invoice-editor");
    expect(editor.attributes("style")).toContain("--invoice-preview-scale: 0.47");
    await button(view, "拡大").trigger("click");
    expect(editor.classes()).toContain("is-expanded");
    expect(button(view, "閉じる").attributes("aria-pressed")).toBe("true");
    await button(view, "閉じる").trigger("click");
    expect(editor.classes()).not.toContain("is-expanded");
    expect(button(view, "拡大").attributes("aria-pressed")).toBe("false");
  });
});

describe("the stored invoice and its versions", () => {
  it("stores every change at once and keeps a version once the typing pauses", async () => {
    const view = mountView();
    expect(storedVersions()).toEqual([]);
    await field(view, "請求書番号").setValue("INV-1");
    expect(JSON.parse(localStorage.getItem(STORAGE_KEYS.invoiceWorkspace)!).invoice.invoiceNumber).toBe("INV-1");
    vi.advanceTimersByTime(1000);
    await field(view, "請求先会社名").setValue("株式会社テスト");
    vi.advanceTimersByTime(1099);
    expect(storedVersions()).toEqual([]);
    vi.advanceTimersByTime(1);
    await nextTick();
    const [version] = storedVersions();
    expect(version).toMatchObject({ label: "INV-1" });
    expect(version.snapshot.invoice).toMatchObject({ invoiceNumber: "INV-1", clientCompany: "株式会社テスト" });
    const marks = view.findAll('nav[aria-label="成果物文面履歴"] button');
    expect(marks).toHaveLength(1);
    expect(marks[0]!.attributes("aria-current")).toBe("true");
  });

  it("reopens the stored invoice, and restores an earlier version in place", async () => {
    const earlier = newInvoiceWorkspace();
    earlier.invoice.invoiceNumber = "INV-OLD";
    const later = newInvoiceWorkspace();
    later.invoice.invoiceNumber = "INV-NEW";
    const version = (id: string, snapshot: typeof earlier) => ({
      id,
      createdAt: "2026-01-01T00:00:00.000Z",
      label: snapshot.invoice.invoiceNumber,
      fingerprint: JSON.stringify(snapshot),
      snapshot,
    });
    localStorage.setItem(
      STORAGE_KEYS.invoiceWorkspaceHistory,
      JSON.stringify([version("b", later), version("a", earlier)]),
    );
    localStorage.setItem(STORAGE_KEYS.invoiceWorkspace, JSON.stringify(later));

    const view = mountView();
    expect((field(view, "請求書番号").element as HTMLInputElement).value).toBe("INV-NEW");
    const marks = () => view.findAll('nav[aria-label="成果物文面履歴"] button');
    expect(marks().map((m) => m.attributes("aria-current"))).toEqual(["true", undefined]);

    await marks()[1]!.trigger("click");
    await nextTick();
    expect((field(view, "請求書番号").element as HTMLInputElement).value).toBe("INV-OLD");
    expect(status(view)).toBe("履歴を復元しました");
    expect(JSON.parse(localStorage.getItem(STORAGE_KEYS.invoiceWorkspace)!).invoice.invoiceNumber).toBe("INV-OLD");
    vi.advanceTimersByTime(5000);
    await nextTick();
    expect(storedVersions().map((v: { id: string }) => v.id)).toEqual(["b", "a"]);
    expect(marks().map((m) => m.attributes("aria-current"))).toEqual([undefined, "true"]);
  });
});

describe("saving", () => {
  it("saves the data and shows where it went, or why it failed", async () => {
    const view = mountView();
    expect(status(view)).toBe("保存状態");
    await field(view, "請求書番号").setValue("INV-9");
    let answer!: (path: string) => void;
    invoke.mockImplementationOnce(() => new Promise((resolve) => (answer = resolve)));
    await button(view, "データ保存").trigger("click");
    expect(status(view)).toBe("保存中");
    const [command, args] = invoke.mock.calls[0]!;
    expect(command).toBe("save_invoice_data");
    expect(Object.keys(args!.payload as object)).toEqual(["paperSize", "invoice"]);
    expect(args!.payload).toMatchObject({ paperSize: "A4", invoice: { invoiceNumber: "INV-9" } });
    answer("/home/u/Downloads/velmora/INV-9.json");
    await flushPromises();
    expect(status(view)).toBe("保存済み: /home/u/Downloads/velmora/INV-9.json");

    invoke.mockRejectedValueOnce("save_invoice_data validation failed: invoice item quantity must not be negative");
    await button(view, "データ保存").trigger("click");
    await flushPromises();
    expect(status(view)).toBe(
      "保存失敗: save_invoice_data validation failed: invoice item quantity must not be negative",
    );
  });

  it("saves the PDF from the print copy of the sheet", async () => {
    const view = mountView();
    await field(view, "請求先会社名").setValue("株式会社テスト");
    await field(view, "数量 1").setValue("3");
    await field(view, "単価 1").setValue("333");
    let answer!: (path: string) => void;
    invoke.mockImplementationOnce(() => new Promise((resolve) => (answer = resolve)));
    await button(view, "PDF保存").trigger("click");
    expect(status(view)).toBe("PDF保存中");
    answer("/home/u/Downloads/velmora/invoice-draft.pdf");
    await flushPromises();
    expect(status(view)).toBe("PDF保存済み: /home/u/Downloads/velmora/invoice-draft.pdf");
    const [command, args] = invoke.mock.calls[0]!;
    expect(command).toBe("save_invoice_pdf_html");
    const payload = args!.payload as { savePayload: unknown; invoiceHtml: string };
    expect(payload.savePayload).toMatchObject({ paperSize: "A4", invoice: { clientCompany: "株式会社テスト" } });
    expect(payload.invoiceHtml).toMatch(
      /^<article id="invoiceDocument" class="invoice-sample invoice-paper-a4 exporting-pdf"/,
    );
    expect(payload.invoiceHtml).toContain('<span class="invoice-field invoice-print-field">株式会社テスト</span>');
    expect(payload.invoiceHtml).toContain("1,098 円");
    expect(payload.invoiceHtml).not.toMatch(/<input|<textarea/);

    invoke.mockRejectedValueOnce("save_invoice_pdf_html failed: Playwright invoice renderer failed: boom");
    await button(view, "PDF保存").trigger("click");
    await flushPromises();
    expect(status(view)).toBe("PDF保存失敗: save_invoice_pdf_html failed: Playwright invoice renderer failed: boom");
  });

  it("says the editor needs the desktop app when it runs in a browser", async () => {
    delete window.__VELMORA_SHELL__;
    resetDesktopBridge();
    const view = mountView();
    await button(view, "データ保存").trigger("click");
    await flushPromises();
    expect(status(view)).toBe("保存失敗: 請求書保存はデスクトップアプリ内でのみ利用できます。");
    await button(view, "PDF保存").trigger("click");
    await flushPromises();
    expect(status(view)).toBe("PDF保存失敗: 請求書PDF保存はデスクトップアプリ内でのみ利用できます。");
    expect(invoke).not.toHaveBeenCalled();
  });
});
