/*
 * Tests save_invoice_pdf_html_blocking by writing node scripts at the renderer's script path
 * inside a temporary project. The fixture points HOME at a temporary folder, so the PDFs land in
 * HOME/Downloads/velmora, and it logs with no console echo so only voice.log records lines. The
 * tests check the exact input, working directory and arguments the renderer receives. They cover
 * the final file name, leftover files, time limits with hanging and non-reading scripts,
 * validation, spawn failure, and the exact log lines.
 */
#include "core/invoice/invoice_pdf.h"

#include <algorithm>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/testing/test_support.h"

namespace velmora {
namespace {

using testing::read_file;
using testing::ScopedEnv;
using testing::TempDir;
using testing::write_file;
namespace fs = std::filesystem;

// Renderer stand-ins: node scripts put where the real renderer lives. Each
// reads its input like the real one, unless it says otherwise.
constexpr std::string_view kReadInput = R"(
import fs from "node:fs";
const input = JSON.parse(fs.readFileSync(0, "utf8"));
)";

// The default "A4" passes validation, while the test below uses "Letter" to fail it. The HTML
// holds quotes and non-ASCII text to check that the JSON input survives the trip to the script
// intact.
invoice::InvoicePdfHtmlPayload sample(std::string number, std::string paper_size = "A4") {
  invoice::InvoicePdfHtmlPayload payload;
  payload.save_payload.paper_size = std::move(paper_size);
  payload.save_payload.invoice.invoice_number = std::move(number);
  payload.save_payload.invoice.items = {{1, "設計", "", 3.0, 333.0}};
  payload.invoice_html = "<div id=\"invoiceDocument\" class=\"invoice-sample\">請求書 \"1,098\"</div>";
  return payload;
}

// Sorted names make folder comparisons order-independent and reveal any temporary file left
// behind.
std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

class SaveInvoicePdf : public ::testing::Test {
 protected:
  // With read_input the script first parses standard input into `input`. Without it, the script
  // never touches standard input.
  void renderer(std::string_view body, bool read_input = true) {
    fs::create_directories(project / "scripts");
    write_file(project / "scripts/render-invoice-pdf.mjs", std::string(read_input ? kReadInput : "") + std::string(body));
  }
  std::expected<std::string, std::string> save(const invoice::InvoicePdfHtmlPayload& payload) {
    return save_invoice_pdf_html_blocking(paths, log, payload, options);
  }
  // Returns an empty string when nothing was logged, so expectations can still compare.
  std::string logged() { return fs::exists(project / "voice.log") ? read_file(project / "voice.log") : ""; }

  TempDir home;
  TempDir project;
  // Declared after `home`, so the temporary folder exists before HOME is pointed at it.
  ScopedEnv home_env{"HOME", home.path().string()};
  ProjectPaths paths{project / "core", project.path()};
  // A null echo stream keeps the console quiet, and only voice.log receives lines.
  VoiceLog log{project.path(), nullptr};
  InvoiceRendererOptions options{"node", std::chrono::seconds(60)};
  // Where the output folder should be, given HOME above.
  fs::path folder = home / "Downloads/velmora";
};

TEST_F(SaveInvoicePdf, SendsTheHtmlAndMovesTheRenderedFileIntoPlace) {
  // The script records what it received, then writes the PDF to the path it was given.
  renderer(R"(
fs.writeFileSync("received.json", JSON.stringify({ input, cwd: process.cwd(), argv: process.argv.slice(1) }));
fs.writeFileSync(input.outputPath, "%PDF-1.7 stand-in");
)");
  auto saved = save(sample("INV 1"));
  ASSERT_TRUE(saved.has_value()) << saved.error();
  EXPECT_EQ(*saved, (folder / "INV-1.pdf").string());
  EXPECT_EQ(read_file(folder / "INV-1.pdf"), "%PDF-1.7 stand-in");
  // Only the final PDF remains, so the temporary file was renamed rather than copied.
  EXPECT_EQ(names_in(folder), std::vector<std::string>{"INV-1.pdf"});
  EXPECT_EQ(logged(), "Invoice PDF saved with Playwright: " + *saved + "\n");

  auto received = nlohmann::json::parse(read_file(project / "received.json"));
  EXPECT_EQ(received["input"]["invoiceHtml"], sample("").invoice_html);
  const fs::path output_path = received["input"]["outputPath"].get<std::string>();
  // The renderer writes beside the final PDF under a different name, which the rename then moves
  // into place.
  EXPECT_EQ(output_path.parent_path(), folder) << "written beside the PDF, then renamed";
  EXPECT_EQ(output_path.extension(), ".pdf");
  EXPECT_EQ(received["cwd"], project.path().string());
  EXPECT_EQ(received["argv"], nlohmann::json::array({(project / "scripts/render-invoice-pdf.mjs").string()}));
}

// Two scripts write a partial file and exit 1, and one exits 0 without writing. In each case the
// earlier PDF with the same name must survive and no temporary file may remain.
TEST_F(SaveInvoicePdf, ReportsTheRendererFailureAndKeepsTheEarlierPdf) {
  struct Case {
    std::string name;
    std::string body;
    std::string error;
  };
  const Case cases[] = {
      {"stderr only", R"(fs.writeFileSync(input.outputPath, "%PDF-half"); process.stderr.write("boom\n"); process.exit(1);)",
       "save_invoice_pdf_html failed: Playwright invoice renderer failed: boom"},
      {"stderr and stdout", R"(fs.writeFileSync(input.outputPath, "%PDF-half"); process.stderr.write(" boom "); process.stdout.write("detail\n"); process.exit(1);)",
       "save_invoice_pdf_html failed: Playwright invoice renderer failed: boom stdout: detail"},
      {"success without a file", "", "save_invoice_pdf_html failed: Playwright invoice renderer exited without "
                                     "writing the PDF " + (folder / "invoice-draft.pdf").string()},
  };
  fs::create_directories(folder);
  // Same final name as sample("請求書") produces, so a wrongful rename would overwrite it.
  write_file(folder / "invoice-draft.pdf", "earlier PDF");
  for (const auto& c : cases) {
    renderer(c.body);
    auto saved = save(sample("請求書"));
    ASSERT_FALSE(saved.has_value()) << c.name;
    EXPECT_EQ(saved.error(), c.error) << c.name;
    EXPECT_EQ(read_file(folder / "invoice-draft.pdf"), "earlier PDF") << c.name;
    EXPECT_EQ(names_in(folder), std::vector<std::string>{"invoice-draft.pdf"}) << c.name;
  }
  // Each failure is logged once, in order.
  EXPECT_EQ(logged(), cases[0].error + "\n" + cases[1].error + "\n" + cases[2].error + "\n");
}

TEST_F(SaveInvoicePdf, KillsAHangingRendererAtTheLimitAndLeavesNoPartialFile) {
  // A one-second limit keeps the hang short.
  options.limit = std::chrono::seconds(1);
  renderer(R"(
fs.writeFileSync(input.outputPath, "%PDF-half");
process.stderr.write("launching\n");
setInterval(() => {}, 1000);
)");
  auto saved = save(sample("INV-9"));
  ASSERT_FALSE(saved.has_value());
  // Whatever the renderer printed before the kill follows (" stderr: ..."); how
  // much that is depends on how far it got.
  EXPECT_TRUE(saved.error().starts_with("save_invoice_pdf_html failed: Playwright invoice renderer timed out after 1s"))
      << saved.error();
  // The folder exists because it was ensured before the spawn, but the guard removed the partial
  // file.
  EXPECT_EQ(names_in(folder), std::vector<std::string>{});
  EXPECT_EQ(logged(), saved.error() + "\n");
}

TEST_F(SaveInvoicePdf, ARendererThatNeverReadsItsInputCannotHoldTheCall) {
  options.limit = std::chrono::seconds(1);
  auto payload = sample("INV-9");
  // 4 << 20 is 4194304 bytes, so the writer fills the pipe and can only end through stop.
  payload.invoice_html.append(4 << 20, 'x');  // far more than a pipe holds
  renderer("setInterval(() => {}, 1000);", /*read_input=*/false);
  auto saved = save(payload);
  ASSERT_FALSE(saved.has_value());
  EXPECT_EQ(saved.error(), "save_invoice_pdf_html failed: Playwright invoice renderer timed out after 1s");

  // Dying before reading is the renderer's failure, not a failed send.
  renderer(R"(process.stderr.write("cannot load playwright-core"); process.exit(2);)", /*read_input=*/false);
  saved = save(payload);
  ASSERT_FALSE(saved.has_value());
  EXPECT_EQ(saved.error(), "save_invoice_pdf_html failed: Playwright invoice renderer failed: cannot load playwright-core");
}

TEST_F(SaveInvoicePdf, InvalidInvoiceStartsNoRenderer) {
  renderer(R"(fs.writeFileSync("started", "");)", /*read_input=*/false);
  auto saved = save(sample("INV-1", "Letter"));
  ASSERT_FALSE(saved.has_value());
  // The validation prefix differs from the "failed" prefix used after validation.
  EXPECT_EQ(saved.error(), "save_invoice_pdf_html validation failed: unsupported invoice paper size");
  EXPECT_EQ(logged(), saved.error() + "\n");
  EXPECT_FALSE(fs::exists(project / "started"));
  // Validation runs before the output folder is created.
  EXPECT_FALSE(fs::exists(folder));
}

TEST_F(SaveInvoicePdf, ARendererThatCannotStartIsReported) {
  options.program = (project / "no-such-node").string();
  auto saved = save(sample("INV-1"));
  ASSERT_FALSE(saved.has_value());
  // The spawn error carries the OS text and number for the missing program.
  EXPECT_EQ(saved.error(),
            "save_invoice_pdf_html failed: failed to start Playwright invoice renderer: No such file or directory (os "
            "error 2)");
}

}  // namespace
}  // namespace velmora
