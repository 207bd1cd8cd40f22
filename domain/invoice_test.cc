/*
 * Tests the invoice rules through their public functions: file-stem naming, validation order, the
 * saved JSON text, number formatting, parse errors and the renderer input. Most tests are tables
 * of cases checked in a loop, and each row streams its label or input into the failure message so
 * a failing row can be identified. The JSON tests share one sample built by sample_payload_json.
 * parse_invoice_save_payload turns it into a record, invoice_json_text writes that record out, and
 * the round-trip check parses the text again and compares it using the defaulted equality
 * operators.
 */
#include "domain/invoice.h"

#include <cmath>
#include <limits>
#include <functional>
#include <string>

#include <gtest/gtest.h>

namespace velmora::invoice {
namespace {

using Json = nlohmann::ordered_json;

// The id is fixed at 1 and the name and description are empty, so validation cases differ only in
// the two amounts.
InvoiceLineItem item(std::optional<double> quantity, std::optional<double> unit_price) {
  return InvoiceLineItem{1, "", "", quantity, unit_price};
}

// Every invoice text field stays empty, because validation reads only the paper size and the
// items.
InvoiceSavePayload payload_with(std::string paper_size, std::vector<InvoiceLineItem> items) {
  InvoiceSavePayload payload;
  payload.paper_size = std::move(paper_size);
  payload.invoice.items = std::move(items);
  return payload;
}

TEST(InvoiceFileStem, FollowsTheNameRules) {
  struct Case {
    std::string number;
    std::string stem;
  };
  // Traced examples: " INV 2024/001 " trims to "INV 2024/001", and the space and the slash each
  // become one "-". In "請求書-12" each of the three non-ASCII characters becomes its own "-", giving
  // "----12", and stripping the leading dashes leaves "12". "a  b" keeps two dashes, so a run is
  // not merged. Full-width letters are not ASCII and are dropped the same way. The literal "a\xff"
  // "b" is split so that b is not read as another hex digit of the escape.
  const Case cases[] = {
      {" INV 2024/001 ", "INV-2024-001"},
      {"請求書", "invoice-draft"},
      {"///", "invoice-draft"},
      {"請求書-12", "12"},
      {"", "invoice-draft"},
      {"\u3000 \t", "invoice-draft"},
      {"2024/01", "2024-01"},
      {"2024.01", "2024-01"},
      {"a  b", "a--b"},
      {"_x_", "_x_"},
      {"--A-1--", "A-1"},
      {"\u3000INV\u3000", "INV"},
      {"a\xff" "b", "a-b"},
      {"ＩＮＶ1", "1"},
  };
  // The number is printed with each failure, because most rows have no other label.
  for (const auto& c : cases) EXPECT_EQ(invoice_file_stem(c.number), c.stem) << "number: " << c.number;
}

// Several rows would also fail a later check, for example "Letter" with a negative quantity. These
// rows show that the earlier check's message is the one returned.
TEST(ValidateInvoicePayload, ChecksInOrderAndTheFirstFailureWins) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    std::string name;
    InvoiceSavePayload payload;
    std::optional<std::string> error;  // nullopt: valid
  };
  // Each item is checked in turn, quantity before unit price. "items in order" reports the first
  // item's price before the second item's quantity. NaN fails the finiteness check rather than the
  // sign check. -0.0 passes because -0.0 < 0 is false under IEEE comparison. An absent amount
  // (nullopt) skips both checks.
  const Case cases[] = {
      {"A4 passes", payload_with("A4", {item(1, 1)}), std::nullopt},
      {"padded A4 passes", payload_with(" A4 ", {item(1, 1)}), std::nullopt},
      {"ideographic space is trimmed", payload_with("\u3000A4", {item(1, 1)}), std::nullopt},
      {"lower-case a4", payload_with("a4", {item(1, 1)}), "unsupported invoice paper size"},
      {"Letter", payload_with("Letter", {item(-1, 1)}), "unsupported invoice paper size"},
      {"paper before items", payload_with("Letter", {}), "unsupported invoice paper size"},
      {"no items", payload_with("A4", {}), "invoice requires at least one line item"},
      {"negative quantity", payload_with("A4", {item(-1, 1)}), "invoice item quantity must not be negative"},
      {"infinite quantity", payload_with("A4", {item(inf, -1)}), "invoice item quantity must be finite"},
      {"NaN quantity", payload_with("A4", {item(nan, 1)}), "invoice item quantity must be finite"},
      {"quantity before unit price", payload_with("A4", {item(-1, -1)}), "invoice item quantity must not be negative"},
      {"negative unit price", payload_with("A4", {item(1, -0.5)}), "invoice item unit price must not be negative"},
      {"infinite unit price", payload_with("A4", {item(1, -inf)}), "invoice item unit price must be finite"},
      {"null quantity and zero price", payload_with("A4", {item(std::nullopt, 0)}), std::nullopt},
      {"all null", payload_with("A4", {item(std::nullopt, std::nullopt)}), std::nullopt},
      {"items in order", payload_with("A4", {item(1, -1), item(-1, 1)}), "invoice item unit price must not be negative"},
      {"negative zero", payload_with("A4", {item(-0.0, 0)}), std::nullopt},
  };
  for (const auto& c : cases) {
    auto result = validate_invoice_payload(c.payload);
    if (c.error) {
      ASSERT_FALSE(result.has_value()) << c.name;
      EXPECT_EQ(result.error(), *c.error) << c.name;
    } else {
      // The ternary calls error() only when the result holds an error, so a passing row never
      // reads the error of a value.
      EXPECT_TRUE(result.has_value()) << c.name << ": " << (result ? "" : result.error());
    }
  }
}

// Keys appear out of declared order. The top level and the first item each carry a key the record
// lacks. The second item has a null quantity and no unitPrice. The notes hold an escaped quote and
// a line feed. One parse therefore covers ignored keys, nullopt for both null and absent amounts,
// key reordering on write and string escaping.
Json sample_payload_json() {
  return Json::parse(R"({
    "paperSize": "A4", "selectedTemplateId": "standard",
    "invoice": {
      "notes": "振込手数料は\"貴社\"ご負担で\nお願いします", "invoiceNumber": "INV-7", "issueDate": "2026-01-05",
      "dueDate": "2026-02-28", "clientCompany": "株式会社サンプル", "clientDepartment": "", "clientContact": "",
      "clientPostalCode": "", "clientAddress": "", "issuerCompany": "", "issuerRegistrationNumber": "",
      "issuerRepresentative": "", "issuerPostalCode": "", "issuerAddress": "", "issuerEmail": "", "issuerPhone": "",
      "items": [
        {"unitPrice": 333, "quantity": 3, "description": "", "name": "設計", "id": 1, "extra": true},
        {"id": 2, "name": "", "description": "", "quantity": null},
        {"id": 3, "name": "", "description": "", "quantity": 0.1, "unitPrice": 1e21}
      ],
      "bankName": "", "bankBranch": "", "bankAccountType": "", "bankAccountNumber": "", "bankAccountHolder": "ヤマダ"
    }
  })");
}

// The expected text shows the writer's form: keys in declared order rather than input order,
// integers from the input written as 3.0 and 333.0, null and absent amounts as null, 1e21 in
// exponent form, non-ASCII text kept as raw UTF-8, and no line feed after the final brace. The
// extra keys from the input do not appear.
TEST(InvoiceJsonText, WritesDeclaredOrderNullsAndDecimalPoints) {
  auto payload = parse_invoice_save_payload(sample_payload_json());
  ASSERT_TRUE(payload.has_value()) << payload.error();
  auto text = invoice_json_text(*payload);
  ASSERT_TRUE(text.has_value()) << text.error();
  const std::string expected = R"({
  "paperSize": "A4",
  "invoice": {
    "invoiceNumber": "INV-7",
    "issueDate": "2026-01-05",
    "dueDate": "2026-02-28",
    "clientCompany": "株式会社サンプル",
    "clientDepartment": "",
    "clientContact": "",
    "clientPostalCode": "",
    "clientAddress": "",
    "issuerCompany": "",
    "issuerRegistrationNumber": "",
    "issuerRepresentative": "",
    "issuerPostalCode": "",
    "issuerAddress": "",
    "issuerEmail": "",
    "issuerPhone": "",
    "items": [
      {
        "id": 1,
        "name": "設計",
        "description": "",
        "quantity": 3.0,
        "unitPrice": 333.0
      },
      {
        "id": 2,
        "name": "",
        "description": "",
        "quantity": null,
        "unitPrice": null
      },
      {
        "id": 3,
        "name": "",
        "description": "",
        "quantity": 0.1,
        "unitPrice": 1e21
      }
    ],
    "bankName": "",
    "bankBranch": "",
    "bankAccountType": "",
    "bankAccountNumber": "",
    "bankAccountHolder": "ヤマダ",
    "notes": "振込手数料は\"貴社\"ご負担で\nお願いします"
  }
})";
  // This is an exact string match, so any change to indentation, separators or number form fails
  // here. The round trip below holds only because every amount in the sample is finite. A
  // non-finite amount is written as null and would read back as nullopt.
  EXPECT_EQ(*text, expected);
  // The text reads back as the same record.
  EXPECT_EQ(parse_invoice_save_payload(Json::parse(*text)), payload);
}

// The second search checks the nesting depth: "items" sits at four spaces of indent and its
// objects at six.
TEST(InvoiceJsonText, WritesNonFiniteAmountsAsNullAndRefusesBrokenText) {
  auto payload = payload_with("A4", {item(std::numeric_limits<double>::infinity(), std::nullopt)});
  auto text = invoice_json_text(payload);
  ASSERT_TRUE(text.has_value());
  EXPECT_NE(text->find("\"quantity\": null"), std::string::npos);
  EXPECT_NE(text->find("\"items\": [\n      {"), std::string::npos);

  // A lone 0xFF byte is not UTF-8, so the writer must fail. Only the failure is checked, not its
  // message.
  payload.invoice.notes = "\xff";
  EXPECT_FALSE(invoice_json_text(payload).has_value());
}

// The rows fix where the plain and exponent forms switch. 1e15 is written out in full with ".0"
// but 1e16 is not. 0.00001 is written out but 1.5e-7 is not. -0.0 keeps its sign.
// 0.30000000000000004 shows that the digits kept are the shortest that read back as the same
// double.
TEST(FormatJsonNumber, WritesTheShortestExactFormWithAPoint) {
  struct Case {
    double value;
    std::string text;
  };
  const Case cases[] = {
      {2, "2.0"},          {0, "0.0"},           {-0.0, "-0.0"},       {0.1, "0.1"},
      {333, "333.0"},      {1098.5, "1098.5"},   {1e15, "1000000000000000.0"},
      {1e16, "1e16"},      {1.5e17, "1.5e17"},   {0.0001, "0.0001"},   {1e-5, "0.00001"},
      {1.5e-7, "1.5e-7"},  {-2.25, "-2.25"},     {0.30000000000000004, "0.30000000000000004"},
      {123456789.125, "123456789.125"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_json_number(c.value), c.text) << c.text;
}

// "negative id" is an integer of the right kind that is out of range, so it reports "invalid
// value" rather than "invalid type". A quantity given as the text "3" is still rejected.
TEST(ParseInvoiceSavePayload, NamesTheMissingOrMistypedField) {
  struct Case {
    std::string name;
    std::function<void(Json&)> change;
    std::string error;
  };
  const Case cases[] = {
      {"missing notes", [](Json& j) { j["invoice"].erase("notes"); }, "missing field `notes`"},
      {"missing paper size", [](Json& j) { j.erase("paperSize"); }, "missing field `paperSize`"},
      {"number as text", [](Json& j) { j["invoice"]["issueDate"] = 5; },
       "invalid type: integer `5`, expected a string"},
      {"items not a list", [](Json& j) { j["invoice"]["items"] = "x"; },
       "invalid type: string \"x\", expected a sequence"},
      {"negative id", [](Json& j) { j["invoice"]["items"][0]["id"] = -1; },
       "invalid value: integer `-1`, expected u64"},
      {"text quantity", [](Json& j) { j["invoice"]["items"][0]["quantity"] = "3"; },
       "invalid type: string \"3\", expected f64"},
      {"missing item name", [](Json& j) { j["invoice"]["items"][1].erase("name"); }, "missing field `name`"},
  };
  for (const auto& c : cases) {
    // Each case edits a fresh copy of the sample, so exactly one fault is present and its message
    // is the one expected.
    Json j = sample_payload_json();
    c.change(j);
    auto parsed = parse_invoice_save_payload(j);
    ASSERT_FALSE(parsed.has_value()) << c.name;
    EXPECT_EQ(parsed.error(), c.error) << c.name;
  }
}

TEST(ParseInvoicePdfHtmlPayload, ReadsBothParts) {
  // The record is nested under "savePayload" next to "invoiceHtml". After the successful parse,
  // the same object is reused with one key removed.
  Json j = {{"savePayload", sample_payload_json()}, {"invoiceHtml", "<div id=\"invoiceDocument\"></div>"}};
  auto parsed = parse_invoice_pdf_html_payload(j);
  ASSERT_TRUE(parsed.has_value()) << parsed.error();
  EXPECT_EQ(parsed->invoice_html, "<div id=\"invoiceDocument\"></div>");
  EXPECT_EQ(parsed->save_payload.invoice.invoice_number, "INV-7");
  j.erase("invoiceHtml");
  EXPECT_EQ(parse_invoice_pdf_html_payload(j).error(), "missing field `invoiceHtml`");
}

TEST(RendererInput, IsOneCompactObjectWithHtmlThenPath) {
  // Compact output means no spaces after ":" or ",". The quotes and line feed in the HTML are
  // escaped, the non-ASCII text stays raw, and the HTML key comes before the path.
  EXPECT_EQ(renderer_input("<p>\"請求書\"</p>\n", "/home/u/Downloads/velmora/INV-1.pdf"),
            R"({"invoiceHtml":"<p>\"請求書\"</p>\n","outputPath":"/home/u/Downloads/velmora/INV-1.pdf"})");
}

}  // namespace
}  // namespace velmora::invoice
