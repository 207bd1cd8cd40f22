// The print copy of the on-screen invoice that the PDF renderer lays out: the
// same markup with every field turned into plain text.
import { trimText } from "../../state/text";

export const INVOICE_ELEMENT_ID = "invoiceDocument";
export const EXPORTING_CLASS = "exporting-pdf";
export const PRINT_FIELD_CLASS = "invoice-print-field";

const FIELDS = "input, textarea";

/**
 * The outer HTML of a deep copy of the invoice element, with the class
 * "exporting-pdf", in which each input becomes a span and each text area a
 * div, with the field's classes plus "invoice-print-field" and, as text, the
 * on-screen field's value trimmed, else its placeholder. Copied and on-screen
 * fields are paired by position, because a copy does not carry the values
 * typed since the markup was rendered.
 */
export function buildInvoicePrintHtml(invoice: HTMLElement): string {
  const copy = invoice.cloneNode(true) as HTMLElement;
  copy.classList.add(EXPORTING_CLASS);
  const onScreen = Array.from(invoice.querySelectorAll<HTMLInputElement | HTMLTextAreaElement>(FIELDS));
  const copied = Array.from(copy.querySelectorAll<HTMLInputElement | HTMLTextAreaElement>(FIELDS));
  copied.forEach((field, index) => {
    const source = onScreen[index] ?? field;
    const replacement = field.ownerDocument.createElement(field.tagName === "TEXTAREA" ? "div" : "span");
    replacement.className = field.className;
    replacement.classList.add(PRINT_FIELD_CLASS);
    const value = trimText(source.value ?? "");
    replacement.textContent = value !== "" ? value : (source.getAttribute("placeholder") ?? "");
    field.replaceWith(replacement);
  });
  return copy.outerHTML;
}
