import { describe, expect, it } from "vitest";
import { buildInvoicePrintHtml } from "./invoicePrint";

function sheet(): HTMLElement {
  const host = document.createElement("div");
  host.innerHTML = `<article id="invoiceDocument" class="invoice-sample invoice-paper-a4">
    <h3>請求書</h3>
    <input class="invoice-field" aria-label="請求書番号" placeholder="請求書番号" value="old">
    <input class="invoice-field" aria-label="請求先会社名" placeholder="会社名">
    <input class="invoice-field invoice-field--number" type="number">
    <textarea class="invoice-field invoice-field--multiline" placeholder="住所"></textarea>
    <textarea class="invoice-field invoice-field--multiline" aria-label="備考"></textarea>
    <span class="invoice-line-amount">999</span>
  </article>`;
  document.body.replaceChildren(host);
  return host.firstElementChild as HTMLElement;
}

describe("buildInvoicePrintHtml", () => {
  it("turns each field into text of the value on screen, else its placeholder, else nothing", () => {
    const element = sheet();
    const [number, company, quantity] = Array.from(element.querySelectorAll("input"));
    const [address, notes] = Array.from(element.querySelectorAll("textarea"));
    number!.value = "  INV-2024-001  "; // typed after rendering: the attribute still says "old"
    company!.value = " ";
    quantity!.value = "3";
    address!.value = "東京都千代田区\n丸の内1-1";
    notes!.value = "";

    const copy = document.createElement("div");
    copy.innerHTML = buildInvoicePrintHtml(element);
    const printed = copy.firstElementChild as HTMLElement;

    expect(printed.id).toBe("invoiceDocument");
    expect(Array.from(printed.classList)).toEqual(["invoice-sample", "invoice-paper-a4", "exporting-pdf"]);
    expect(printed.querySelectorAll("input, textarea")).toHaveLength(0);
    const fields = Array.from(printed.querySelectorAll(".invoice-print-field")).map((field) => ({
      tag: field.tagName.toLowerCase(),
      classes: field.className,
      text: field.textContent,
    }));
    expect(fields).toEqual([
      { tag: "span", classes: "invoice-field invoice-print-field", text: "INV-2024-001" },
      { tag: "span", classes: "invoice-field invoice-print-field", text: "会社名" },
      { tag: "span", classes: "invoice-field invoice-field--number invoice-print-field", text: "3" },
      {
        tag: "div",
        classes: "invoice-field invoice-field--multiline invoice-print-field",
        text: "東京都千代田区\n丸の内1-1",
      },
      { tag: "div", classes: "invoice-field invoice-field--multiline invoice-print-field", text: "" },
    ]);
    expect(printed.querySelector(".invoice-line-amount")?.textContent).toBe("999");
  });

  it("leaves the sheet on screen as it was", () => {
    const element = sheet();
    const before = element.outerHTML;
    element.querySelector("input")!.value = "INV-1";
    buildInvoicePrintHtml(element);
    expect(element.outerHTML).toBe(before);
    expect(element.classList.contains("exporting-pdf")).toBe(false);
    expect(element.querySelector("input")!.value).toBe("INV-1");
  });

  it("writes values as text, never as markup", () => {
    const element = sheet();
    element.querySelector("input")!.value = '<img src="http://example.invalid/x">&amp;';
    const html = buildInvoicePrintHtml(element);
    expect(html).toContain('&lt;img src="http://example.invalid/x"&gt;&amp;amp;');
    expect(html).not.toContain("<img");
  });
});
