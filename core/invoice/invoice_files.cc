/*
 * Decides where invoices are written and saves an invoice payload there as JSON. save_invoice_data
 * validates first, then creates the folder from invoice_output_dir, builds the name from the
 * invoice number's stem, serializes, and replaces the file atomically, logging only validation
 * failures and successes. The decode_command_arg overloads, chosen by a std::type_identity tag,
 * forward JSON arguments to the domain parsers.
 */
#include "core/invoice/invoice_files.h"

#include <cstdlib>
#include <system_error>

#include "core/process/atomic_file.h"
#include "core/process/child_process.h"

namespace velmora {

std::filesystem::path invoice_output_dir(const ProjectPaths& paths) {
  // An empty HOME would make a folder relative to wherever the app was started.
  const char* home = std::getenv("HOME");
  if (home != nullptr && *home != '\0') return std::filesystem::path(home) / "Downloads" / "velmora";
  return paths.project_dir / "saved-invoices";
}

// create_directories reports no error when the folder already exists, so repeated saves succeed. A
// regular file on the path fails with ENOTDIR, shown as "Not a directory (os error 20)".
std::expected<std::filesystem::path, std::string> ensure_invoice_output_dir(const ProjectPaths& paths) {
  auto folder = invoice_output_dir(paths);
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) {
    return std::unexpected("failed to create invoice output directory " + folder.string() + ": " +
                           os_error_text(ec.value()));
  }
  return folder;
}

std::expected<std::string, std::string> save_invoice_data(const ProjectPaths& paths, const VoiceLog& log,
                                                          const invoice::InvoiceSavePayload& payload) {
  // Runs before anything touches the disk, so an invalid payload creates no folder. logged_error
  // both writes the line to the log and returns it as the error.
  if (auto valid = invoice::validate_invoice_payload(payload); !valid) {
    return std::unexpected(log.logged_error("save_invoice_data validation failed", valid.error()));
  }
  auto folder = ensure_invoice_output_dir(paths);
  if (!folder) return std::unexpected(folder.error());
  // The file name comes from invoice_file_stem, so " INV 2024/001 " is saved as
  // "INV-2024-001.json" and the same invoice number always maps to the same file.
  auto path = *folder / (invoice::invoice_file_stem(payload.invoice.invoice_number) + ".json");
  auto text = invoice::invoice_json_text(payload);
  if (!text) return std::unexpected("failed to serialize invoice data: " + text.error());
  if (auto saved = replace_file_atomically(path, *text); !saved) {
    return std::unexpected("failed to save invoice data " + path.string() + ": " + saved.error());
  }
  // Only successes and validation failures reach the log; the folder, serialization and write
  // failures return without logging.
  log.append("Invoice data saved: " + path.string());
  return path.string();
}

}  // namespace velmora

namespace velmora::invoice {

// Both overloads differ only by the tag type, which lets a generic caller pick the decoder from
// the type it wants.
std::expected<InvoiceSavePayload, std::string> decode_command_arg(const nlohmann::ordered_json& value,
                                                                  std::type_identity<InvoiceSavePayload>) {
  return parse_invoice_save_payload(value);
}

std::expected<InvoicePdfHtmlPayload, std::string> decode_command_arg(const nlohmann::ordered_json& value,
                                                                     std::type_identity<InvoicePdfHtmlPayload>) {
  return parse_invoice_pdf_html_payload(value);
}

}  // namespace velmora::invoice
