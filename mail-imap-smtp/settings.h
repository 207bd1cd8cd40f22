#pragma once
// The IMAP/SMTP account's settings file `.env.mail`: found by walking up
// from the working directory, read as KEY=value lines, and rewritten whole.
// It holds the mail password in clear text, so it is written readable by its
// owner only and replaced atomically; the password is never handed back to
// the interface, which only learns whether one is stored.

#include <expected>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

namespace velmora::mail_imap_smtp {

using Json = nlohmann::ordered_json;

// The complete, validated values (each trimmed and non-empty).
struct MailEnv {
  std::string host;
  std::string smtp_port;
  std::string smtp_user;
  std::string password;
  std::string imap_port;
};

// What the interface sees.
struct ImapSmtpMailSettings {
  std::string host;
  std::string smtp_port;
  std::string smtp_user;
  std::string imap_port;
  bool has_password = false;
  bool configured = false;
  friend bool operator==(const ImapSmtpMailSettings&, const ImapSmtpMailSettings&) = default;
};

// What the interface asks to save.
struct ImapSmtpMailSettingsPayload {
  std::string host;
  std::string smtp_port;
  std::string smtp_user;
  std::string imap_port;
  std::optional<std::string> password;
};

using EnvValues = std::map<std::string, std::string>;

[[nodiscard]] Json to_json(const ImapSmtpMailSettings& settings);
[[nodiscard]] std::expected<ImapSmtpMailSettingsPayload, std::string> decode_command_arg(
    const Json& value, std::type_identity<ImapSmtpMailSettingsPayload>);

// ".env.mail" in the working directory or the nearest parent that has one.
[[nodiscard]] std::optional<std::filesystem::path> find_mail_env_path();

// Parses the file text: trimmed lines, "#" comments, KEY=value with the
// value trimmed and unquoted; a later key wins.
[[nodiscard]] EnvValues parse_mail_env(std::string_view text);

// The found file's values. Errors: ".env.mail was not found", "failed to
// read {path}: {cause}".
[[nodiscard]] std::expected<EnvValues, std::string> read_mail_env_values();

// A double- or single-quoted value loses its quotes and has \\, \" and \n
// unescaped; any other value is returned unchanged.
[[nodiscard]] std::string unquote_env_value(std::string_view value);
// The inverse: backslashes, double quotes and line feeds escaped, in double
// quotes.
[[nodiscard]] std::string quote_env_value(std::string_view value);

// The five values IMAP and SMTP need; "{KEY} is missing in .env.mail" for
// the first one missing or blank.
[[nodiscard]] std::expected<MailEnv, std::string> load_mail_env();

[[nodiscard]] ImapSmtpMailSettings mail_settings_from_values(const EnvValues& values);

// mail_get_imap_smtp_settings.
[[nodiscard]] std::expected<ImapSmtpMailSettings, std::string> get_settings();

// mail_save_imap_smtp_settings: validates, keeps the stored password when
// none is given, writes exactly the five keys and answers what was written.
[[nodiscard]] std::expected<ImapSmtpMailSettings, std::string> save_settings(
    const ImapSmtpMailSettingsPayload& payload);

}  // namespace velmora::mail_imap_smtp
