/*
 * Decodes invoice save and PDF-HTML payloads from JSON into InvoiceData, checks their content, and
 * writes them back as indented JSON text, with helpers for a file stem and the renderer's input.
 * Decoding walks two tables of key and member pointers with the items array read between them, and
 * pretty_json walks the same tables, so one order fixes both which missing field is reported first
 * and the written key order. The first failing field stops decoding with a plain string error.
 * Writing assembles the text line by line, and invoice_json_text turns any exception thrown
 * meanwhile into an error.
 */
#include "domain/invoice.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <span>
#include <utility>

#include "domain/json_decode.h"
#include "domain/text.h"

namespace velmora::invoice {

namespace {

using Json = nlohmann::ordered_json;

// Stem used when the invoice number is blank or maps to nothing but dashes.
constexpr std::string_view kDraftStem = "invoice-draft";

// Error text for an absent key, with the key in backticks.
std::string missing_field(std::string_view key) { return "missing field `" + std::string(key) + "`"; }

// nullptr when the key is absent; find on a value that is not an object yields end, so that also
// gives nullptr.
const Json* field(const Json& object, std::string_view key) {
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// Absent and null both read as no value; any JSON number, integer or float, converts to double,
// and other types are an error naming f64.
std::expected<std::optional<double>, std::string> optional_number(const Json& object, std::string_view key) {
  const Json* value = field(object, key);
  if (value == nullptr || value->is_null()) return std::optional<double>{};
  if (!value->is_number()) return std::unexpected(json_decode::invalid_type(*value, "f64"));
  return std::optional<double>(value->get<double>());
}

// Only an unsigned JSON number passes; nlohmann stores negative integers as signed, so -3 gets
// "invalid value: integer `-3`, expected u64", while floats and other types get the invalid_type
// error.
std::expected<std::uint64_t, std::string> required_u64(const Json& object, std::string_view key) {
  const Json* value = field(object, key);
  if (value == nullptr) return std::unexpected(missing_field(key));
  if (value->is_number_unsigned()) return value->get<std::uint64_t>();
  if (value->is_number_integer()) {
    return std::unexpected("invalid value: integer `" + value->dump() + "`, expected u64");
  }
  return std::unexpected(json_decode::invalid_type(*value, "u64"));
}

// The text fields of InvoiceData in declared order, with `items` standing
// between issuerPhone and bankName.
struct TextField {
  std::string_view key;
  // Member that this key is read into by parse_text_fields and written from by pretty_json.
  std::string InvoiceData::* member;
};
// Reordering this table changes both the order fields are read and the order their keys are
// written.
constexpr std::array<TextField, 15> kFieldsBeforeItems{{
    {"invoiceNumber", &InvoiceData::invoice_number},
    {"issueDate", &InvoiceData::issue_date},
    {"dueDate", &InvoiceData::due_date},
    {"clientCompany", &InvoiceData::client_company},
    {"clientDepartment", &InvoiceData::client_department},
    {"clientContact", &InvoiceData::client_contact},
    {"clientPostalCode", &InvoiceData::client_postal_code},
    {"clientAddress", &InvoiceData::client_address},
    {"issuerCompany", &InvoiceData::issuer_company},
    {"issuerRegistrationNumber", &InvoiceData::issuer_registration_number},
    {"issuerRepresentative", &InvoiceData::issuer_representative},
    {"issuerPostalCode", &InvoiceData::issuer_postal_code},
    {"issuerAddress", &InvoiceData::issuer_address},
    {"issuerEmail", &InvoiceData::issuer_email},
    {"issuerPhone", &InvoiceData::issuer_phone},
}};
// notes, the last entry, is the only text field written without a trailing comma.
constexpr std::array<TextField, 6> kFieldsAfterItems{{
    {"bankName", &InvoiceData::bank_name},
    {"bankBranch", &InvoiceData::bank_branch},
    {"bankAccountType", &InvoiceData::bank_account_type},
    {"bankAccountNumber", &InvoiceData::bank_account_number},
    {"bankAccountHolder", &InvoiceData::bank_account_holder},
    {"notes", &InvoiceData::notes},
}};

// id, name and description are required, quantity and unitPrice may be absent or null; fields are
// read in that order, the first error is returned, and other keys are ignored.
std::expected<InvoiceLineItem, std::string> parse_item(const Json& value) {
  if (!value.is_object()) return std::unexpected(json_decode::invalid_type(value, "struct InvoiceLineItem"));
  InvoiceLineItem item;
  auto id = required_u64(value, "id");
  if (!id) return std::unexpected(id.error());
  item.id = *id;
  auto name = json_decode::required_string(value, "name");
  if (!name) return std::unexpected(name.error());
  item.name = std::move(*name);
  auto description = json_decode::required_string(value, "description");
  if (!description) return std::unexpected(description.error());
  item.description = std::move(*description);
  auto quantity = optional_number(value, "quantity");
  if (!quantity) return std::unexpected(quantity.error());
  item.quantity = *quantity;
  auto unit_price = optional_number(value, "unitPrice");
  if (!unit_price) return std::unexpected(unit_price.error());
  item.unit_price = *unit_price;
  return item;
}

// Every listed key must be a string; the loop stops at the first missing or mistyped one, leaving
// earlier members already set.
std::expected<void, std::string> parse_text_fields(const Json& value, std::span<const TextField> fields,
                                                   InvoiceData& invoice) {
  for (const auto& f : fields) {
    auto text = json_decode::required_string(value, f.key);
    if (!text) return std::unexpected(text.error());
    invoice.*f.member = std::move(*text);
  }
  return {};
}

std::expected<InvoiceData, std::string> parse_invoice(const Json& value) {
  if (!value.is_object()) return std::unexpected(json_decode::invalid_type(value, "struct InvoiceData"));
  InvoiceData invoice;
  if (auto parsed = parse_text_fields(value, kFieldsBeforeItems, invoice); !parsed) return std::unexpected(parsed.error());
  const Json* items = field(value, "items");
  if (items == nullptr) return std::unexpected(missing_field("items"));
  // An empty items array is accepted here; validate_invoice_payload rejects it later.
  if (!items->is_array()) return std::unexpected(json_decode::invalid_type(*items, "a sequence"));
  for (const Json& entry : *items) {
    auto item = parse_item(entry);
    if (!item) return std::unexpected(item.error());
    invoice.items.push_back(std::move(*item));
  }
  if (auto parsed = parse_text_fields(value, kFieldsAfterItems, invoice); !parsed) return std::unexpected(parsed.error());
  return invoice;
}

// Absent amounts pass; present ones must be finite and not below zero, so both 0 and -0.0 pass.
std::expected<void, std::string> check_amount(const std::optional<double>& value, std::string_view name) {
  if (!value) return {};
  if (!std::isfinite(*value)) return std::unexpected(std::string(name) + " must be finite");
  if (*value < 0) return std::unexpected(std::string(name) + " must not be negative");
  return {};
}

// ASCII letters, digits, '-' and '_' only; any other code point, non-ASCII letters included,
// becomes '-' in the stem.
bool is_stem_char(char32_t cp) {
  return (cp >= U'a' && cp <= U'z') || (cp >= U'A' && cp <= U'Z') || (cp >= U'0' && cp <= U'9') || cp == U'-' ||
         cp == U'_';
}

// A JSON string literal; throws nlohmann's type_error for text that is not UTF-8.
std::string json_string(std::string_view s) { return Json(s).dump(); }

// Absent and non-finite values are written as null, since JSON has no NaN or infinity.
std::string number_or_null(const std::optional<double>& value) {
  if (!value || !std::isfinite(*value)) return "null";
  return format_json_number(*value);
}

// Starts a fresh line indented two spaces per level, so the text never ends with a line feed.
void append_line(std::string& out, int indent, std::string_view text) {
  out.push_back('\n');
  out.append(static_cast<std::size_t>(indent) * 2, ' ');
  out.append(text);
}

// The opening brace stays on the caller's current line and the closing one sits at indent, with
// the keys in decoding order.
std::string item_json(const InvoiceLineItem& item, int indent) {
  std::string out = "{";
  append_line(out, indent + 1, "\"id\": " + std::to_string(item.id) + ",");
  append_line(out, indent + 1, "\"name\": " + json_string(item.name) + ",");
  append_line(out, indent + 1, "\"description\": " + json_string(item.description) + ",");
  append_line(out, indent + 1, "\"quantity\": " + number_or_null(item.quantity) + ",");
  append_line(out, indent + 1, "\"unitPrice\": " + number_or_null(item.unit_price));
  append_line(out, indent, "}");
  return out;
}

// paperSize comes first, then invoice with its fields in table order; every value but the last of
// each object carries a comma. json_string may throw, which invoice_json_text catches.
std::string pretty_json(const InvoiceSavePayload& payload) {
  const InvoiceData& invoice = payload.invoice;
  std::string out = "{";
  append_line(out, 1, "\"paperSize\": " + json_string(payload.paper_size) + ",");
  append_line(out, 1, "\"invoice\": {");
  for (const auto& f : kFieldsBeforeItems) append_line(out, 2, json_string(f.key) + ": " + json_string(invoice.*f.member) + ",");
  // An empty list is written on one line as [] rather than as opening and closing lines.
  if (invoice.items.empty()) {
    append_line(out, 2, "\"items\": [],");
  } else {
    append_line(out, 2, "\"items\": [");
    for (std::size_t i = 0; i < invoice.items.size(); ++i) {
      // The item text begins with "{", so it lands on this indented line; its inner lines use
      // indent 4 and its closing brace indent 3.
      append_line(out, 3, item_json(invoice.items[i], 3) + (i + 1 < invoice.items.size() ? "," : ""));
    }
    append_line(out, 2, "],");
  }
  for (std::size_t i = 0; i < kFieldsAfterItems.size(); ++i) {
    const auto& f = kFieldsAfterItems[i];
    append_line(out, 2, json_string(f.key) + ": " + json_string(invoice.*f.member) + (i + 1 < kFieldsAfterItems.size() ? "," : ""));
  }
  append_line(out, 1, "}");
  append_line(out, 0, "}");
  return out;
}

}  // namespace

// paperSize is read before invoice, so a payload missing both reports paperSize; other keys are
// ignored, and no content rules are applied here.
std::expected<InvoiceSavePayload, std::string> parse_invoice_save_payload(const Json& value) {
  if (!value.is_object()) return std::unexpected(json_decode::invalid_type(value, "struct InvoiceSavePayload"));
  InvoiceSavePayload payload;
  auto paper_size = json_decode::required_string(value, "paperSize");
  if (!paper_size) return std::unexpected(paper_size.error());
  payload.paper_size = std::move(*paper_size);
  const Json* invoice = field(value, "invoice");
  if (invoice == nullptr) return std::unexpected(missing_field("invoice"));
  auto parsed = parse_invoice(*invoice);
  if (!parsed) return std::unexpected(parsed.error());
  payload.invoice = std::move(*parsed);
  return payload;
}

// savePayload is decoded in full before invoiceHtml is looked up, so an error inside it is
// reported first.
std::expected<InvoicePdfHtmlPayload, std::string> parse_invoice_pdf_html_payload(const Json& value) {
  if (!value.is_object()) return std::unexpected(json_decode::invalid_type(value, "struct InvoicePdfHtmlPayload"));
  InvoicePdfHtmlPayload payload;
  const Json* save_payload = field(value, "savePayload");
  if (save_payload == nullptr) return std::unexpected(missing_field("savePayload"));
  auto parsed = parse_invoice_save_payload(*save_payload);
  if (!parsed) return std::unexpected(parsed.error());
  payload.save_payload = std::move(*parsed);
  auto html = json_decode::required_string(value, "invoiceHtml");
  if (!html) return std::unexpected(html.error());
  payload.invoice_html = std::move(*html);
  return payload;
}

// paperSize must equal "A4" after text::trim; at least one item is needed, and each item's
// quantity is checked before its unit price, stopping at the first failure.
std::expected<void, std::string> validate_invoice_payload(const InvoiceSavePayload& payload) {
  if (text::trim(payload.paper_size) != "A4") return std::unexpected("unsupported invoice paper size");
  if (payload.invoice.items.empty()) return std::unexpected("invoice requires at least one line item");
  for (const auto& item : payload.invoice.items) {
    if (auto ok = check_amount(item.quantity, "invoice item quantity"); !ok) return ok;
    if (auto ok = check_amount(item.unit_price, "invoice item unit price"); !ok) return ok;
  }
  return {};
}

// Each decoded code point becomes itself if it is a stem character and otherwise one '-', invalid
// sequences included; runs of dashes are not merged, only cut from both ends. " No. 12/A " trims
// to "No. 12/A" and maps to "No--12-A"; "---" leaves only dashes and yields the draft stem.
std::string invoice_file_stem(std::string_view invoice_number) {
  std::string_view source = text::trim(invoice_number);
  if (source.empty()) source = kDraftStem;
  std::string stem;
  for (std::size_t pos = 0; pos < source.size();) {
    auto decoded = text::decode_at(source, pos);
    if (decoded.valid && is_stem_char(decoded.code_point)) {
      stem.push_back(static_cast<char>(decoded.code_point));
    } else {
      stem.push_back('-');
    }
    pos += decoded.length;
  }
  auto first = stem.find_first_not_of('-');
  if (first == std::string::npos) return std::string(kDraftStem);
  auto last = stem.find_last_not_of('-');
  return stem.substr(first, last - first + 1);
}

// The error carries the exception's message, for example nlohmann's type_error for text that is
// not UTF-8.
std::expected<std::string, std::string> invoice_json_text(const InvoiceSavePayload& payload) {
  try {
    return pretty_json(payload);
  } catch (const std::exception& e) {
    return std::unexpected(e.what());
  }
}

// Writes a double with a decimal point or exponent always present: 3 gives "3.0", 1.5 gives "1.5",
// 0.001 gives "0.001" and 1e20 gives "1e20". Zero is handled apart so its sign survives as "-0.0".
std::string format_json_number(double value) {
  if (value == 0) return std::signbit(value) ? "-0.0" : "0.0";
  // The shortest digits that read back exactly, as d.ddde±x.
  std::array<char, 64> buffer{};
  auto [end, ec] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), std::abs(value),
                                 std::chars_format::scientific);
  // A conversion failure is written as null, as non-finite values are.
  if (ec != std::errc()) return "null";
  std::string_view sci(buffer.data(), static_cast<std::size_t>(end - buffer.data()));
  auto e_pos = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e_pos)) {
    if (c != '.') digits.push_back(c);
  }
  // atoi reads the signed exponent, such as "+20" or "-03".
  int exponent = std::atoi(std::string(sci.substr(e_pos + 1)).c_str());
  const int length = static_cast<int>(digits.size());
  // 1.5e+00 gives digits "15" and point 1; 1e-03 gives digits "1" and point -2.
  const int point = exponent + 1;  // digits before the decimal point
  std::string out = value < 0 ? "-" : "";
  // Whole numbers up to 16 digits are padded with zeros plus ".0": 1e15 becomes
  // 1000000000000000.0, while 1e16 falls to the exponent form.
  if (point >= length && point <= 16) {
    out += digits + std::string(static_cast<std::size_t>(point - length), '0') + ".0";
  } else if (point > 0 && point <= 16) {
    out += digits.substr(0, static_cast<std::size_t>(point)) + "." + digits.substr(static_cast<std::size_t>(point));
  } else if (point > -5 && point <= 0) {
    out += "0." + std::string(static_cast<std::size_t>(-point), '0') + digits;
  } else {
    out += digits.substr(0, 1);
    if (length > 1) out += "." + digits.substr(1);
    out += "e" + std::to_string(point - 1);
  }
  return out;
}

// ordered_json keeps invoiceHtml before outputPath in the compact output; error_handler_t::replace
// writes invalid UTF-8 bytes as U+FFFD instead of throwing, and non-ASCII text is left unescaped.
std::string renderer_input(std::string_view invoice_html, std::string_view output_path) {
  Json input = Json::object();
  input["invoiceHtml"] = invoice_html;
  input["outputPath"] = output_path;
  return input.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace velmora::invoice
