import { describe, expect, it } from "vitest";
import {
  formatAmount,
  invoiceAmounts,
  invoiceVersionLabel,
  isEmptyInvoice,
  newInvoice,
  previewScale,
  restoreInvoiceWorkspace,
  type InvoiceLineItem,
} from "./invoice";

const item = (quantity: number | null, unitPrice: number | null, id = 1): InvoiceLineItem => ({
  id,
  name: "",
  description: "",
  quantity,
  unitPrice,
});

describe("invoiceAmounts", () => {
  it.each([
    { name: "3 x 333", items: [item(3, 333)], lines: [999], subtotal: 999, tax: 99, total: 1098 },
    {
      name: "missing numbers count as 0",
      items: [item(null, 500), item(2, null)],
      lines: [0, 0],
      subtotal: 0,
      tax: 0,
      total: 0,
    },
    {
      name: "tax of a whole tenth stays whole",
      items: [item(1, 1100)],
      lines: [1100],
      subtotal: 1100,
      tax: 110,
      total: 1210,
    },
    {
      name: "tax is rounded down",
      items: [item(1, 19), item(0.5, 2)],
      lines: [19, 1],
      subtotal: 20,
      tax: 2,
      total: 22,
    },
    { name: "fractions", items: [item(1.5, 1000)], lines: [1500], subtotal: 1500, tax: 150, total: 1650 },
    {
      name: "a tenth just below a whole",
      items: [item(1, 4.1), item(1, 5.9)],
      lines: [4.1, 5.9],
      subtotal: 10,
      tax: 1,
      total: 11,
    },
  ])("$name", ({ items, lines, subtotal, tax, total }) => {
    const amounts = invoiceAmounts(items);
    expect(amounts.lines).toEqual(lines);
    expect(amounts.subtotal).toBeCloseTo(subtotal, 9);
    expect(amounts.tax).toBe(tax);
    expect(amounts.total).toBeCloseTo(total, 9);
  });

  it("groups digits the Japanese way", () => {
    expect([999, 1098, 1234567, 0].map(formatAmount)).toEqual(["999", "1,098", "1,234,567", "0"]);
  });
});

describe("restoreInvoiceWorkspace", () => {
  it.each([
    { name: "not an object", raw: "A4", expected: null },
    { name: "an array", raw: [], expected: null },
  ])("ignores $name", ({ raw, expected }) => {
    expect(restoreInvoiceWorkspace(raw)).toBe(expected);
  });

  it("lays the stored fields over a new invoice and mends what it cannot read", () => {
    const restored = restoreInvoiceWorkspace({
      paperSize: "Letter",
      selectedTemplateId: "fancy",
      invoice: {
        invoiceNumber: "INV-7",
        clientCompany: 42,
        notes: "備考",
        items: [
          { id: 9, name: "設計", description: "初稿", quantity: 3, unitPrice: "333" },
          { name: 5, quantity: null },
          "row",
        ],
      },
    });
    expect(restored?.paperSize).toBe("A4");
    expect(restored?.selectedTemplateId).toBe("standard");
    expect(restored?.invoice).toEqual({
      ...newInvoice(),
      invoiceNumber: "INV-7",
      notes: "備考",
      items: [
        { id: 9, name: "設計", description: "初稿", quantity: 3, unitPrice: null },
        { id: 2, name: "", description: "", quantity: null, unitPrice: null },
        { id: 3, name: "", description: "", quantity: null, unitPrice: null },
      ],
    });
  });

  it("keeps the two new items when items is not a list", () => {
    expect(restoreInvoiceWorkspace({ invoice: { items: {} } })?.invoice.items).toEqual(newInvoice().items);
  });
});

describe("isEmptyInvoice", () => {
  it.each([
    { name: "a new invoice", change: () => {}, empty: true },
    { name: "blank texts", change: (i: ReturnType<typeof newInvoice>) => (i.notes = " \u3000\n"), empty: true },
    { name: "a text", change: (i: ReturnType<typeof newInvoice>) => (i.bankName = "銀行"), empty: false },
    { name: "an item name", change: (i: ReturnType<typeof newInvoice>) => (i.items[1]!.name = "x"), empty: false },
    { name: "a quantity of 0", change: (i: ReturnType<typeof newInvoice>) => (i.items[0]!.quantity = 0), empty: false },
  ])("$name: $empty", ({ change, empty }) => {
    const invoice = newInvoice();
    change(invoice);
    expect(isEmptyInvoice(invoice)).toBe(empty);
  });
});

describe("invoiceVersionLabel", () => {
  it.each([
    { number: " INV-1 ", title: "請求書を作る", label: "INV-1" },
    { number: " ", title: " 請求書を作る ", label: "請求書を作る" },
    { number: "", title: null, label: "Invoice draft" },
  ])("$label", ({ number, title, label }) => {
    expect(invoiceVersionLabel({ ...newInvoice(), invoiceNumber: number }, title)).toBe(label);
  });
});

describe("previewScale", () => {
  const paper = (210 * 96) / 25.4;
  it.each([
    { available: paper / 2, scale: 0.5 },
    { available: paper * 3, scale: 2 },
    { available: 10, scale: 0.1 },
    { available: 0, scale: null },
    { available: -40, scale: null },
  ])("$available px -> $scale", ({ available, scale }) => {
    const result = previewScale(available);
    if (scale === null) expect(result).toBeNull();
    else expect(result).toBeCloseTo(scale, 9);
  });
});
