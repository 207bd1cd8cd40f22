// The invoice the editor fills: its record (the core's invoice JSON), the
// stored workspace around it, its amounts and the preview's fit.
import { isRecord, trimText } from "../../state/text";

export interface InvoiceLineItem {
  id: number;
  name: string;
  description: string;
  quantity: number | null;
  unitPrice: number | null;
}

/** The text fields of an invoice, in the order the core writes them. */
export const INVOICE_TEXT_FIELDS = [
  "invoiceNumber",
  "issueDate",
  "dueDate",
  "clientCompany",
  "clientDepartment",
  "clientContact",
  "clientPostalCode",
  "clientAddress",
  "issuerCompany",
  "issuerRegistrationNumber",
  "issuerRepresentative",
  "issuerPostalCode",
  "issuerAddress",
  "issuerEmail",
  "issuerPhone",
  "bankName",
  "bankBranch",
  "bankAccountType",
  "bankAccountNumber",
  "bankAccountHolder",
  "notes",
] as const;

export type InvoiceTextField = (typeof INVOICE_TEXT_FIELDS)[number];

export type Invoice = Record<InvoiceTextField, string> & { items: InvoiceLineItem[] };

export const PAPER_SIZES = { A4: { widthMm: 210, heightMm: 297 } } as const;
export type PaperSize = keyof typeof PAPER_SIZES;

export const INVOICE_TEMPLATES = [{ id: "standard", label: "標準" }] as const;
export type InvoiceTemplateId = (typeof INVOICE_TEMPLATES)[number]["id"];

/** What the editor stores, and what each invoice version holds. */
export interface InvoiceWorkspace {
  paperSize: PaperSize;
  selectedTemplateId: InvoiceTemplateId;
  invoice: Invoice;
}

export const TAX_RATE = 0.1;

function newItem(id: number): InvoiceLineItem {
  return { id, name: "", description: "", quantity: null, unitPrice: null };
}

/** Every text empty and two empty items with ids 1 and 2. */
export function newInvoice(): Invoice {
  const texts = Object.fromEntries(INVOICE_TEXT_FIELDS.map((field) => [field, ""])) as Record<InvoiceTextField, string>;
  return { ...texts, items: [newItem(1), newItem(2)] };
}

export function newInvoiceWorkspace(): InvoiceWorkspace {
  return { paperSize: "A4", selectedTemplateId: INVOICE_TEMPLATES[0].id, invoice: newInvoice() };
}

const blank = (text: string) => trimText(text) === "";

/** True when every text is blank and every item has blank texts and no numbers. */
export function isEmptyInvoice(invoice: Invoice): boolean {
  return (
    INVOICE_TEXT_FIELDS.every((field) => blank(invoice[field])) &&
    invoice.items.every(
      (item) => blank(item.name) && blank(item.description) && item.quantity === null && item.unitPrice === null,
    )
  );
}

const finiteOrNull = (value: unknown): number | null =>
  typeof value === "number" && Number.isFinite(value) ? value : null;

function restoreItem(raw: unknown, position: number): InvoiceLineItem {
  const record = isRecord(raw) ? raw : {};
  const id = typeof record.id === "number" && Number.isFinite(record.id) ? record.id : position + 1;
  return {
    id,
    name: typeof record.name === "string" ? record.name : "",
    description: typeof record.description === "string" ? record.description : "",
    quantity: finiteOrNull(record.quantity),
    unitPrice: finiteOrNull(record.unitPrice),
  };
}

/** The stored invoice laid over a new one; anything unreadable keeps the new invoice's value. */
export function restoreInvoice(raw: unknown): Invoice {
  const invoice = newInvoice();
  if (!isRecord(raw)) return invoice;
  for (const field of INVOICE_TEXT_FIELDS) {
    const value = raw[field];
    if (typeof value === "string") invoice[field] = value;
  }
  if (Array.isArray(raw.items)) invoice.items = raw.items.map(restoreItem);
  return invoice;
}

/** The stored workspace, or null when it is not an object. */
export function restoreInvoiceWorkspace(raw: unknown): InvoiceWorkspace | null {
  if (!isRecord(raw)) return null;
  const paperSize: PaperSize = raw.paperSize === "A4" ? raw.paperSize : "A4";
  const template = INVOICE_TEMPLATES.find((entry) => entry.id === raw.selectedTemplateId) ?? INVOICE_TEMPLATES[0];
  return { paperSize, selectedTemplateId: template.id, invoice: restoreInvoice(raw.invoice) };
}

export interface InvoiceAmounts {
  /** Per item, in order. */
  lines: number[];
  subtotal: number;
  tax: number;
  total: number;
}

/** Line amounts (a missing number counts as 0), subtotal, tax rounded down and total. */
export function invoiceAmounts(items: readonly InvoiceLineItem[]): InvoiceAmounts {
  const lines = items.map((item) => (item.quantity ?? 0) * (item.unitPrice ?? 0));
  const subtotal = lines.reduce((sum, line) => sum + line, 0);
  // Rounded to six places before flooring: in binary floating point a tenth of
  // a whole amount can land a hair below the whole number it is.
  const tax = Math.floor(Number((subtotal * TAX_RATE).toFixed(6)));
  return { lines, subtotal, tax, total: subtotal + tax };
}

const yenFormat = new Intl.NumberFormat("ja-JP");

/** The amount with Japanese digit grouping: 1098 -> "1,098". */
export function formatAmount(amount: number): string {
  return yenFormat.format(amount);
}

/** A version's label: the invoice number, else the todo's title, else "Invoice draft". */
export function invoiceVersionLabel(invoice: Invoice, todoTitle: string | null | undefined): string {
  const number = trimText(invoice.invoiceNumber);
  if (number !== "") return number;
  const title = typeof todoTitle === "string" ? trimText(todoTitle) : "";
  return title !== "" ? title : "Invoice draft";
}

/** The paper's width in CSS pixels (96 per inch). */
export function paperWidthPx(paperSize: PaperSize): number {
  return (PAPER_SIZES[paperSize].widthMm * 96) / 25.4;
}

export const INITIAL_PREVIEW_SCALE = 0.47;

/** The preview's scale for the available width, 0.1 to 2; null when no width is available. */
export function previewScale(availableWidth: number, paperSize: PaperSize = "A4"): number | null {
  if (!(availableWidth > 0)) return null;
  return Math.min(2, Math.max(0.1, availableWidth / paperWidthPx(paperSize)));
}
