#pragma once
// Invoice rules: the invoice record as the editor sends it, its validation,
// the file name derived from the invoice number, the saved JSON text and the
// renderer's input line.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace velmora::invoice {

struct InvoiceLineItem {
  std::uint64_t id = 0;
  std::string name;
  std::string description;
  std::optional<double> quantity;    // absent and null read as nullopt
  std::optional<double> unit_price;  // JSON key "unitPrice"
  bool operator==(const InvoiceLineItem&) const = default;
};

struct InvoiceData {
  std::string invoice_number;
  std::string issue_date;
  std::string due_date;
  std::string client_company;
  std::string client_department;
  std::string client_contact;
  std::string client_postal_code;
  std::string client_address;
  std::string issuer_company;
  std::string issuer_registration_number;
  std::string issuer_representative;
  std::string issuer_postal_code;
  std::string issuer_address;
  std::string issuer_email;
  std::string issuer_phone;
  std::vector<InvoiceLineItem> items;
  std::string bank_name;
  std::string bank_branch;
  std::string bank_account_type;
  std::string bank_account_number;
  std::string bank_account_holder;
  std::string notes;
  bool operator==(const InvoiceData&) const = default;
};

struct InvoiceSavePayload {
  std::string paper_size;
  InvoiceData invoice;
  bool operator==(const InvoiceSavePayload&) const = default;
};

struct InvoicePdfHtmlPayload {
  InvoiceSavePayload save_payload;
  std::string invoice_html;
};

// Reads the records from command arguments. Every key is required except an
// item's `quantity` and `unitPrice`; keys not in the record are ignored.
// Errors read like "missing field `notes`" or "invalid type: integer `5`,
// expected a string".
[[nodiscard]] std::expected<InvoiceSavePayload, std::string> parse_invoice_save_payload(
    const nlohmann::ordered_json& value);
[[nodiscard]] std::expected<InvoicePdfHtmlPayload, std::string> parse_invoice_pdf_html_payload(
    const nlohmann::ordered_json& value);

// The first failure of, in order: the trimmed paper size is exactly "A4"
// ("unsupported invoice paper size"); there is at least one item ("invoice
// requires at least one line item"); each item's quantity, then unit price,
// when present, is finite ("{name} must be finite") and not negative ("{name}
// must not be negative"), name being "invoice item quantity" or "invoice item
// unit price".
[[nodiscard]] std::expected<void, std::string> validate_invoice_payload(const InvoiceSavePayload& payload);

// The file name without extension for an invoice number: trimmed, every
// character other than an ASCII letter, digit, "-" or "_" replaced by one
// "-", "-" removed from both ends; "invoice-draft" for a blank number or when
// nothing is left.
[[nodiscard]] std::string invoice_file_stem(std::string_view invoice_number);

// The saved file's text: two-space indented JSON with ": " separators, keys in
// declared order, no final line feed; a missing or non-finite quantity or
// unit price is null, other numbers are written in their shortest exact form
// with a decimal point (2.0). Fails with the JSON writer's error for text
// that is not UTF-8.
[[nodiscard]] std::expected<std::string, std::string> invoice_json_text(const InvoiceSavePayload& payload);

// A number as the saved file writes it: "2.0", "0.1", "1e21", "1.5e-7".
[[nodiscard]] std::string format_json_number(double value);

// The renderer's standard input: {"invoiceHtml":...,"outputPath":...}, compact,
// without a line feed.
[[nodiscard]] std::string renderer_input(std::string_view invoice_html, std::string_view output_path);

}  // namespace velmora::invoice
