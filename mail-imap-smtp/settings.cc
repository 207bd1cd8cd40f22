/*
 * Keeps the IMAP/SMTP account's settings in a `.env.mail` file. Reading runs find_mail_env_path,
 * then read_mail_env_values, then parse_mail_env. The resulting map feeds either load_mail_env,
 * which needs all five values including the password, or mail_settings_from_values, which reports
 * only whether a password is stored. save_settings validates the payload, merges in the stored
 * password when none is given, and writes five quoted lines built with quote_env_value through
 * replace_file. quote_env_value and unquote_env_value are inverses, so saved values read back
 * unchanged.
 */
#include "mail-imap-smtp/settings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <random>
#include <system_error>

#include "core/process/child_process.h"
#include "domain/json_decode.h"
#include "domain/text.h"
#include "mail/records.h"

namespace velmora::mail_imap_smtp {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kFileName = ".env.mail";

std::string trimmed(std::string_view s) { return std::string(text::trim(s)); }

// Absent and empty keys look the same to callers.
std::string value_or_empty(const EnvValues& values, const std::string& key) {
  auto it = values.find(key);
  return it == values.end() ? std::string() : it->second;
}

// Writes `content` to a new file beside `target` (mode 0600 from the start)
// and renames it over `target`, so readers see the old or the new file whole.
std::expected<void, std::string> replace_file(const fs::path& target, std::string_view content) {
  fs::path dir = target.parent_path();
  // A bare file name has an empty parent; using "." keeps the temporary file in the target's
  // directory so the rename stays on one filesystem.
  if (dir.empty()) dir = ".";
  std::random_device random;
  std::string error;
  // Only EEXIST is retried, with a new random name; any other open error ends the save, and 16
  // collisions in a row report EEXIST.
  for (int attempt = 0; attempt < 16; ++attempt) {
    fs::path temporary = dir / (std::string(kFileName) + ".tmp-" + std::to_string(random()));
    // O_EXCL never opens an existing file, O_NOFOLLOW refuses a symlink at the temporary name, and
    // 0600 from creation means the password is never in a more readable file.
    int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return std::unexpected(os_error_text(errno));
    }
    UniqueFd file(fd);
    auto written = write_all(file.get(), content);
    // fsync runs before the rename so the data is on disk before the name points at it; each step
    // runs only if the earlier ones succeeded.
    if (written && ::fsync(file.get()) != 0) written = std::unexpected(os_error_text(errno));
    file.reset();
    // rename swaps the target in one step, and the target takes the new file's mode, so an
    // existing 0644 file ends up 0600.
    if (written && ::rename(temporary.c_str(), target.c_str()) != 0) {
      written = std::unexpected(os_error_text(errno));
    }
    // On any failure the temporary file is unlinked, leaving the old target as it was.
    if (!written) {
      ::unlink(temporary.c_str());
      return std::unexpected(written.error());
    }
    return {};
  }
  return std::unexpected(os_error_text(EEXIST));
}

}  // namespace

Json to_json(const ImapSmtpMailSettings& settings) {
  // ordered_json keeps this insertion order in the output, and no password member is ever added.
  Json out = Json::object();
  out["host"] = settings.host;
  out["smtpPort"] = settings.smtp_port;
  out["smtpUser"] = settings.smtp_user;
  out["imapPort"] = settings.imap_port;
  out["hasPassword"] = settings.has_password;
  out["configured"] = settings.configured;
  return out;
}

std::expected<ImapSmtpMailSettingsPayload, std::string> decode_command_arg(
    const Json& value, std::type_identity<ImapSmtpMailSettingsPayload>) {
  ImapSmtpMailSettingsPayload payload;
  auto read = json_decode::read_required_strings(value, "ImapSmtpMailSettingsPayload",
                                                 {{"host", &payload.host},
                                                  {"smtpPort", &payload.smtp_port},
                                                  {"smtpUser", &payload.smtp_user},
                                                  {"imapPort", &payload.imap_port}});
  if (!read) return std::unexpected(std::move(read.error()));
  auto password = json_decode::optional_string(value, "password");
  if (!password) return std::unexpected(password.error());
  payload.password = std::move(*password);
  return payload;
}

std::optional<fs::path> find_mail_env_path() {
  std::error_code ec;
  fs::path dir = fs::current_path(ec);
  // Without a readable working directory, no file can be found.
  if (ec) return std::nullopt;
  while (true) {
    fs::path candidate = dir / kFileName;
    // An error from exists counts as absent, and the search continues upward.
    if (fs::exists(candidate, ec)) return candidate;
    fs::path parent = dir.parent_path();
    // From /t/a/b the checks are /t/a/b, /t/a, /t and /, then the search stops because the root's
    // parent is the root itself.
    if (parent == dir || parent.empty()) return std::nullopt;
    dir = parent;
  }
}

EnvValues parse_mail_env(std::string_view content) {
  EnvValues values;
  std::size_t start = 0;
  // The `<=` bound lets empty content run once, and the break below lets a last line without a
  // newline still be parsed.
  while (start <= content.size()) {
    std::size_t end = content.find('\n', start);
    std::string_view line = content.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    // The \r is stripped only before a line feed, so CRLF lines parse the same as LF lines.
    if (line.ends_with('\r') && end != std::string_view::npos) line.remove_suffix(1);
    line = text::trim(line);
    // "#" marks a comment only at the start of a trimmed line, so "KEY=a # b" keeps "a # b".
    if (!line.empty() && !line.starts_with('#')) {
      std::size_t eq = line.find('=');
      if (eq != std::string_view::npos) {
        // The split is at the first '=', so a value may contain '=' and a key may be empty ("=v").
        // A repeated key overwrites the earlier one. Trimming before unquoting keeps spaces inside
        // quotes: ' kept ' gives " kept ".
        values[trimmed(line.substr(0, eq))] = unquote_env_value(text::trim(line.substr(eq + 1)));
      }
    }
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return values;
}

std::expected<EnvValues, std::string> read_mail_env_values() {
  auto path = find_mail_env_path();
  if (!path) return std::unexpected(std::string(".env.mail was not found"));
  int fd = ::open(path->c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected("failed to read " + path->string() + ": " + os_error_text(errno));
  UniqueFd file(fd);
  auto content = read_to_end(file.get());
  if (!content) return std::unexpected("failed to read " + path->string() + ": " + content.error());
  return parse_mail_env(*content);
}

std::string unquote_env_value(std::string_view value) {
  // Both ends must carry the same quote and the value needs at least two characters, so a lone `"`
  // or `"a'` comes back unchanged.
  bool quoted = value.size() >= 2 &&
                ((value.front() == '"' && value.back() == '"') || (value.front() == '\'' && value.back() == '\''));
  if (!quoted) return std::string(value);
  std::string_view inside = value.substr(1, value.size() - 2);
  std::string out;
  out.reserve(inside.size());
  for (std::size_t i = 0; i < inside.size(); ++i) {
    char c = inside[i];
    // A backslash that is the last character inside the quotes is kept as is.
    if (c != '\\' || i + 1 == inside.size()) {
      out.push_back(c);
      continue;
    }
    char next = inside[++i];
    switch (next) {
      case '\\': out.push_back('\\'); break;
      case '"': out.push_back('"'); break;
      case 'n': out.push_back('\n'); break;
      // An unknown escape keeps both characters. For example, the inside `q\"b\\s\tz\` becomes
      // `q"b\s\tz\`.
      default:
        out.push_back('\\');
        out.push_back(next);
        break;
    }
  }
  return out;
}

std::string quote_env_value(std::string_view value) {
  // Every backslash in the output is followed by \, " or n, so unquote_env_value recovers the
  // input exactly; `p"w\d` plus a line feed becomes `"p\"w\\d\n"`.
  std::string out = "\"";
  for (char c : value) {
    switch (c) {
      case '\\': out.append("\\\\"); break;
      case '"': out.append("\\\""); break;
      case '\n': out.append("\\n"); break;
      default: out.push_back(c); break;
    }
  }
  out.push_back('"');
  return out;
}

std::expected<MailEnv, std::string> load_mail_env() {
  auto values = read_mail_env_values();
  if (!values) return std::unexpected(values.error());
  MailEnv env;
  // Keys are checked in this order, and the first one that is blank after trimming returns an
  // error; the fields that were filled are stored trimmed.
  for (auto [key, field] : {std::pair{"EMAIL_HOST", &env.host}, std::pair{"SMTP_PORT", &env.smtp_port},
                            std::pair{"SMTP_USER", &env.smtp_user}, std::pair{"EMAIL_PASSWORD", &env.password},
                            std::pair{"IMAP_PORT", &env.imap_port}}) {
    *field = trimmed(value_or_empty(*values, key));
    if (field->empty()) return std::unexpected(std::string(key) + " is missing in .env.mail");
  }
  return env;
}

ImapSmtpMailSettings mail_settings_from_values(const EnvValues& values) {
  ImapSmtpMailSettings settings;
  // No trimming happens here; parse_mail_env has already trimmed unquoted values.
  settings.host = value_or_empty(values, "EMAIL_HOST");
  settings.smtp_port = value_or_empty(values, "SMTP_PORT");
  settings.smtp_user = value_or_empty(values, "SMTP_USER");
  settings.imap_port = value_or_empty(values, "IMAP_PORT");
  // Only whether the password is non-blank leaves this function; a password of quoted spaces
  // counts as none.
  settings.has_password = !text::is_blank(value_or_empty(values, "EMAIL_PASSWORD"));
  settings.configured = !text::is_blank(settings.host) && !text::is_blank(settings.smtp_port) &&
                        !text::is_blank(settings.smtp_user) && !text::is_blank(settings.imap_port) &&
                        settings.has_password;
  return settings;
}

std::expected<ImapSmtpMailSettings, std::string> get_settings() {
  // A missing file is an error here, while save_settings treats it as no stored values.
  auto values = read_mail_env_values();
  if (!values) return std::unexpected(values.error());
  return mail_settings_from_values(*values);
}

std::expected<ImapSmtpMailSettings, std::string> save_settings(const ImapSmtpMailSettingsPayload& payload) {
  std::string host = trimmed(payload.host);
  std::string smtp_port = trimmed(payload.smtp_port);
  std::string smtp_user = trimmed(payload.smtp_user);
  std::string imap_port = trimmed(payload.imap_port);
  // The required fields are checked before any file access, so a failed check leaves an existing
  // file untouched.
  for (auto [key, value] : {std::pair{"EMAIL_HOST", &host}, std::pair{"SMTP_PORT", &smtp_port},
                            std::pair{"SMTP_USER", &smtp_user}, std::pair{"IMAP_PORT", &imap_port}}) {
    if (value->empty()) return std::unexpected(std::string(key) + " is required");
  }

  // A file that is absent or unreadable means no stored password, so the payload must then supply
  // one.
  EnvValues current = read_mail_env_values().value_or(EnvValues{});
  std::string password;
  // The given password is trimmed and a blank one counts as not given; a stored password is reused
  // exactly as stored, spaces and emptiness included.
  if (auto given = payload.password ? trimmed(*payload.password) : std::string(); !given.empty()) {
    password = given;
  } else if (auto it = current.find("EMAIL_PASSWORD"); it != current.end()) {
    password = it->second;
  } else {
    return std::unexpected(std::string("EMAIL_PASSWORD is required"));
  }

  std::string content;
  // Exactly these five keys are written, in this order; comments and any other keys in the old
  // file are dropped.
  for (auto [key, value] :
       {std::pair{"EMAIL_HOST", &host}, std::pair{"SMTP_PORT", &smtp_port}, std::pair{"SMTP_USER", &smtp_user},
        std::pair{"EMAIL_PASSWORD", &password}, std::pair{"IMAP_PORT", &imap_port}}) {
    content.append(key).append("=").append(quote_env_value(*value)).append("\n");
  }

  fs::path target;
  // A file found in a parent directory is replaced where it is; otherwise a new file is created in
  // the working directory.
  if (auto found = find_mail_env_path()) {
    target = *found;
  } else {
    std::error_code ec;
    fs::path cwd = fs::current_path(ec);
    if (ec) return std::unexpected("failed to get current directory: " + ec.message());
    target = cwd / kFileName;
  }
  if (auto written = replace_file(target, content); !written) {
    return std::unexpected("failed to write " + target.string() + ": " + written.error());
  }
  // The answer is parsed from the content just written rather than read back from disk.
  return mail_settings_from_values(parse_mail_env(content));
}

}  // namespace velmora::mail_imap_smtp
