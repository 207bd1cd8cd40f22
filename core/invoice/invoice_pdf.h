#pragma once
// The `save_invoice_pdf_html` command: the invoice HTML from the interface,
// rendered to PDF by `node scripts/render-invoice-pdf.mjs`.
//
// The renderer reads one JSON object on standard input,
// {"invoiceHtml":"<div ...>","outputPath":"/abs/path.pdf"}, writes the PDF to
// outputPath and exits 0; on failure it exits non-zero and explains on
// standard error. The core hands it a temporary path beside the final file
// and renames the result into place only after a successful run, so a failed
// or hung renderer never leaves a partial PDF and never spoils the previous
// one.

#include <chrono>
#include <expected>
#include <filesystem>
#include <string>

#include "core/env/project.h"
#include "core/log/voice_log.h"
#include "domain/invoice.h"

namespace velmora {

inline constexpr std::string_view kInvoiceRendererLabel = "Playwright invoice renderer";

struct InvoiceRendererOptions {
  std::string program = "node";
  std::chrono::seconds limit{60};
};

// scripts/render-invoice-pdf.mjs in the project directory.
[[nodiscard]] std::filesystem::path invoice_renderer_script(const ProjectPaths& paths);

// Validates the invoice, renders the HTML to "{stem}.pdf" in the invoice
// output folder and returns the PDF's path. Every failure is logged and
// returned: "save_invoice_pdf_html validation failed: {error}" or
// "save_invoice_pdf_html failed: {message}". Blocks for up to the renderer's
// time limit; run it on the blocking pool.
[[nodiscard]] std::expected<std::string, std::string> save_invoice_pdf_html_blocking(
    const ProjectPaths& paths, const VoiceLog& log, const invoice::InvoicePdfHtmlPayload& payload,
    const InvoiceRendererOptions& options = {});

}  // namespace velmora
