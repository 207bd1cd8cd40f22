#pragma once
// Where invoices are saved, and the `save_invoice_data` command.

#include <expected>
#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "core/env/project.h"
#include "core/log/voice_log.h"
#include "domain/invoice.h"

namespace velmora {

// $HOME/Downloads/velmora when HOME is set and not empty, else the project
// directory's saved-invoices folder. The JSON and PDF files both go here.
[[nodiscard]] std::filesystem::path invoice_output_dir(const ProjectPaths& paths);

// Creates the output folder with missing parents. Fails with "failed to
// create invoice output directory {folder}: {error}".
[[nodiscard]] std::expected<std::filesystem::path, std::string> ensure_invoice_output_dir(const ProjectPaths& paths);

// Validates the payload and saves it as "{stem}.json" in the output folder,
// replacing a file of that name atomically, and returns the file's path.
// A validation failure is logged as "save_invoice_data validation failed:
// {error}"; the other failures ("failed to create invoice output directory
// ...", "failed to serialize invoice data: ...", "failed to save invoice data
// {path}: ...") are returned without logging.
[[nodiscard]] std::expected<std::string, std::string> save_invoice_data(const ProjectPaths& paths, const VoiceLog& log,
                                                                        const invoice::InvoiceSavePayload& payload);

}  // namespace velmora

namespace velmora::invoice {

// Command-argument decoders for the invoice records.
[[nodiscard]] std::expected<InvoiceSavePayload, std::string> decode_command_arg(
    const nlohmann::ordered_json& value, std::type_identity<InvoiceSavePayload>);
[[nodiscard]] std::expected<InvoicePdfHtmlPayload, std::string> decode_command_arg(
    const nlohmann::ordered_json& value, std::type_identity<InvoicePdfHtmlPayload>);

}  // namespace velmora::invoice
