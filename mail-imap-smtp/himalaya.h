#pragma once
// IMAP/SMTP through the `himalaya` mail client: a configuration file written
// from `.env.mail` for each call, the client run with JSON output, and its
// answers turned into mail records. `himalaya` is found on PATH.
//
// The configuration holds the password in clear text: it is created
// readable by its owner only (mode 0600 at creation) and removed when the
// call ends, whatever the outcome.

#include <expected>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "mail-imap-smtp/settings.h"
#include "mail/records.h"

namespace velmora::mail_imap_smtp {

// The configuration text for these settings (twelve lines).
[[nodiscard]] std::string himalaya_config(const MailEnv& env);

// A configuration file that is removed when this object goes away.
class HimalayaConfig {
 public:
  // Writes a fresh file "config-{ms}.toml" in {temp}/velmora-himalaya.
  // Errors: "failed to create himalaya temp config dir: {cause}", "failed to
  // write himalaya temp config: {cause}".
  [[nodiscard]] static std::expected<HimalayaConfig, std::string> write(const MailEnv& env);

  HimalayaConfig(HimalayaConfig&& other) noexcept;
  HimalayaConfig& operator=(HimalayaConfig&&) = delete;
  HimalayaConfig(const HimalayaConfig&) = delete;
  HimalayaConfig& operator=(const HimalayaConfig&) = delete;
  ~HimalayaConfig();

  [[nodiscard]] const std::filesystem::path& path() const { return path_; }

 private:
  explicit HimalayaConfig(std::filesystem::path path) : path_(std::move(path)) {}
  std::filesystem::path path_;
};

// "--json", "--config" {path}, then "--account" {account} when given.
[[nodiscard]] std::vector<std::string> base_args(const std::filesystem::path& config,
                                                 const std::optional<std::string>& account);

// Runs himalaya (stdin = `input` when given, else the null device). The
// answer is the trimmed standard output; a non-zero exit is "himalaya failed:
// {stderr} stdout: {stdout}" (or whichever is there).
[[nodiscard]] std::expected<std::string, std::string> run_himalaya(const std::vector<std::string>& args,
                                                                   const std::optional<std::string>& input);

// `run_himalaya`, then its output as JSON ("failed to parse himalaya JSON:
// {cause}. output: {output}").
[[nodiscard]] std::expected<nlohmann::json, std::string> run_himalaya_json(const std::vector<std::string>& args);

// `himalaya --version`'s output.
[[nodiscard]] std::expected<std::string, std::string> check_status();

[[nodiscard]] std::expected<std::vector<mail::MailEnvelope>, std::string> list_envelopes(
    const std::optional<std::string>& account, const std::optional<std::string>& folder);

[[nodiscard]] std::expected<std::string, std::string> read_message(const std::string& id,
                                                                   const std::optional<std::string>& account,
                                                                   const std::optional<std::string>& folder);

// Sends the plain-text message from SMTP_USER.
[[nodiscard]] std::expected<void, std::string> send_message(const mail::MailSendPayload& payload,
                                                            const std::optional<std::string>& account);

}  // namespace velmora::mail_imap_smtp
