/*
 * Runs the himalaya mail client to list and read IMAP messages and to send over SMTP. Each
 * operation loads the mail settings and writes them to a temporary TOML file through
 * HimalayaConfig::write. It then builds the arguments from base_args plus a subcommand and runs
 * the client through run_himalaya, or run_himalaya_json when the answer is JSON. The
 * HimalayaConfig object owns that file and unlinks it when it goes out of scope, so the file lasts
 * only as long as the call that made it. Every failure comes back as a string that names the step
 * that failed.
 */
#include "mail-imap-smtp/himalaya.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <system_error>

#include "core/process/child_process.h"
#include "core/process/output_text.h"
#include "mail-imap-smtp/message.h"
#include "mail/text.h"

namespace velmora::mail_imap_smtp {

namespace {

namespace fs = std::filesystem;

// Doubles each backslash and escapes each double quote, and copies every other byte unchanged; for
// example a"b\c becomes a\"b\\c.
std::string escape(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (char c : value) {
    if (c == '\\') {
      out.append("\\\\");
    } else if (c == '"') {
      out.append("\\\"");
    } else {
      out.push_back(c);
    }
  }
  return out;
}

// Wraps the escaped value in double quotes, as a TOML basic string.
std::string toml_string(std::string_view value) { return "\"" + escape(value) + "\""; }

// Both streams are trimmed. When both hold text the result is "{stderr} stdout: {stdout}";
// otherwise it is whichever one is non-empty, which may be empty.
std::string command_error(const ProcessOutput& output) {
  std::string err = trimmed_output(output.stderr_bytes);
  std::string out = trimmed_output(output.stdout_bytes);
  if (!err.empty() && !out.empty()) return err + " stdout: " + out;
  if (!err.empty()) return err;
  return out;
}

// Starts himalaya; a start failure is the bare system error.
std::expected<ChildProcess, std::string> spawn(const std::vector<std::string>& args, bool with_input) {
  ProcessSpec spec;
  spec.program = "himalaya";
  spec.args = args;
  // With no input, stdin is the null device, so a client that reads stdin sees end of file at
  // once.
  spec.stdin_mode = with_input ? Stdio::kPipe : Stdio::kNull;
  return ChildProcess::spawn(spec);
}

// Takes args by value so a caller can move a list in and get it back with the extra items appended
// in order.
std::vector<std::string> with(std::vector<std::string> args, std::initializer_list<std::string> more) {
  args.insert(args.end(), more);
  return args;
}

}  // namespace

std::string himalaya_config(const MailEnv& env) {
  const bool imap_starttls = env.imap_port == "143";
  const bool smtp_starttls = env.smtp_port == "587";
  std::string out;
  out.append("[accounts.velmora]\n");
  out.append("default = true\n");
  out.append("\n");
  out.append("imap.server = ")
      .append(toml_string((imap_starttls ? "imap://" : "imaps://") + env.host + ":" + env.imap_port))
      .append("\n");
  out.append("imap.starttls = ").append(imap_starttls ? "true" : "false").append("\n");
  // IMAP and SMTP both log in with the smtp_user value and the same password.
  out.append("imap.sasl.plain.username = ").append(toml_string(env.smtp_user)).append("\n");
  out.append("imap.sasl.plain.password.raw = ").append(toml_string(env.password)).append("\n");
  out.append("\n");
  out.append("smtp.server = ")
      .append(toml_string((smtp_starttls ? "smtp://" : "smtps://") + env.host + ":" + env.smtp_port))
      .append("\n");
  out.append("smtp.starttls = ").append(smtp_starttls ? "true" : "false").append("\n");
  out.append("smtp.sasl.plain.username = ").append(toml_string(env.smtp_user)).append("\n");
  out.append("smtp.sasl.plain.password.raw = ").append(toml_string(env.password)).append("\n");
  return out;
}

std::expected<HimalayaConfig, std::string> HimalayaConfig::write(const MailEnv& env) {
  std::error_code ec;
  // On POSIX the temporary directory follows TMPDIR, which the tests redirect; both failures
  // before a file exists share one message prefix.
  fs::path temp = fs::temp_directory_path(ec);
  if (ec) return std::unexpected("failed to create himalaya temp config dir: " + ec.message());
  fs::path dir = temp / "velmora-himalaya";
  fs::create_directories(dir, ec);
  if (ec) return std::unexpected("failed to create himalaya temp config dir: " + ec.message());

  // The milliseconds since the epoch form the base name config-{ms}.toml. Later tries add -1
  // through -99.
  auto millis =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
  const std::string content = himalaya_config(env);
  // Two calls in the same millisecond get distinct names; an existing entry
  // (or a planted link) is never opened.
  for (int n = 0; n < 100; ++n) {
    std::string name = "config-" + std::to_string(millis) + (n == 0 ? "" : "-" + std::to_string(n)) + ".toml";
    fs::path path = dir / name;
    // O_EXCL makes creation fail on any existing name, and O_NOFOLLOW refuses a symbolic link as
    // the final component; mode 0600 applies because the file is always newly created here.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
      // A taken name moves on to the next suffix, while any other error ends the attempt.
      if (errno == EEXIST) continue;
      return std::unexpected("failed to write himalaya temp config: " + os_error_text(errno));
    }
    HimalayaConfig config(path);  // removes the file on every path from here
    UniqueFd file(fd);
    // On a write error, config's destructor unlinks the partly written file before the error
    // reaches the caller.
    if (auto written = write_all(file.get(), content); !written) {
      return std::unexpected("failed to write himalaya temp config: " + written.error());
    }
    // A move leaves the source with an empty path, so exactly one object ends up removing the
    // file.
    return config;
  }
  // This is reached only when all 100 names already existed.
  return std::unexpected("failed to write himalaya temp config: " + os_error_text(EEXIST));
}

// Clearing the source's path stops its destructor from deleting the file that this object now
// owns.
HimalayaConfig::HimalayaConfig(HimalayaConfig&& other) noexcept : path_(std::move(other.path_)) { other.path_.clear(); }

HimalayaConfig::~HimalayaConfig() {
  // An empty path marks a moved-from object; unlink's result is ignored.
  if (!path_.empty()) ::unlink(path_.c_str());
}

// Example: a config file with account "work" gives --json --config {path} --account work.
std::vector<std::string> base_args(const fs::path& config, const std::optional<std::string>& account) {
  std::vector<std::string> args = {"--json", "--config", config.string()};
  if (account) {
    args.push_back("--account");
    args.push_back(*account);
  }
  return args;
}

std::expected<std::string, std::string> run_himalaya(const std::vector<std::string>& args,
                                                     const std::optional<std::string>& input) {
  // Stdin is a pipe only when there is input to write.
  auto child = spawn(args, input.has_value());
  if (!child) return std::unexpected("failed to start himalaya: " + child.error());
  if (input) {
    if (child->stdin_fd() < 0) return std::unexpected(std::string("failed to open himalaya stdin"));
    if (auto written = child->write_stdin(*input); !written) {
      return std::unexpected("failed to write message to himalaya: " + written.error());
    }
    // Closing stdin gives the client end of file, so it does not sit waiting for more of the
    // message while this side waits for it to exit.
    child->close_stdin();
  }
  // Waits for the exit and collects both streams; a failing status is reported with the text from
  // command_error.
  auto output = child->wait_with_output();
  if (!output) return std::unexpected("failed to wait for himalaya: " + output.error());
  if (!output->status.success()) return std::unexpected("himalaya failed: " + command_error(*output));
  return trimmed_output(output->stdout_bytes);
}

std::expected<nlohmann::json, std::string> run_himalaya_json(const std::vector<std::string>& args) {
  auto output = run_himalaya(args, std::nullopt);
  if (!output) return std::unexpected(output.error());
  // nlohmann::json::parse throws on bad text; the error keeps the parser's message and the whole
  // output.
  try {
    return nlohmann::json::parse(*output);
  } catch (const nlohmann::json::exception& e) {
    return std::unexpected("failed to parse himalaya JSON: " + std::string(e.what()) + ". output: " + *output);
  }
}

std::expected<std::string, std::string> check_status() {
  // --version needs no configuration, so the status check reads no settings and writes no
  // temporary file.
  auto child = spawn({"--version"}, false);
  if (!child) return std::unexpected("himalaya is not available: " + child.error());
  auto output = child->wait_with_output();
  if (!output) return std::unexpected("failed to wait for himalaya: " + output.error());
  if (!output->status.success()) return std::unexpected("himalaya --version failed: " + command_error(*output));
  return trimmed_output(output->stdout_bytes);
}

std::expected<std::vector<mail::MailEnvelope>, std::string> list_envelopes(const std::optional<std::string>& account,
                                                                           const std::optional<std::string>& folder) {
  // The order is settings, then the config file, then the run. config stays alive until the
  // return, which covers the child's whole run.
  auto env = load_mail_env();
  if (!env) return std::unexpected(env.error());
  auto config = HimalayaConfig::write(*env);
  if (!config) return std::unexpected(config.error());
  // clean_optional trims the account, so " work " becomes "work"; the subcommand follows the base
  // arguments.
  auto args = with(base_args(config->path(), mail::clean_optional(account)), {"imap", "envelope", "list"});
  // A blank or absent folder adds no --mailbox; when a folder is given, the option comes after the
  // subcommand.
  if (auto box = mail::clean_optional(folder)) args = with(std::move(args), {"--mailbox", *box});
  auto answer = run_himalaya_json(args);
  if (!answer) return std::unexpected(answer.error());
  return parse_envelopes(*answer);
}

std::expected<std::string, std::string> read_message(const std::string& id, const std::optional<std::string>& account,
                                                     const std::optional<std::string>& folder) {
  // A blank id fails before the settings are loaded or any process starts.
  auto trimmed = mail::clean_optional(id);
  if (!trimmed) return std::unexpected(std::string("message id is required"));
  auto env = load_mail_env();
  if (!env) return std::unexpected(env.error());
  auto config = HimalayaConfig::write(*env);
  if (!config) return std::unexpected(config.error());
  auto args = with(base_args(config->path(), mail::clean_optional(account)), {"imap", "message", "read", *trimmed});
  if (auto box = mail::clean_optional(folder)) args = with(std::move(args), {"--mailbox", *box});
  auto answer = run_himalaya_json(args);
  if (!answer) return std::unexpected(answer.error());
  return message_text(*answer);
}

std::expected<void, std::string> send_message(const mail::MailSendPayload& payload,
                                              const std::optional<std::string>& account) {
  // The payload check runs first, so a rejected recipient or header line fails with no settings
  // read and no file written.
  if (auto checked = mail::check_send_payload(payload); !checked) return checked;
  auto env = load_mail_env();
  if (!env) return std::unexpected(env.error());
  // The raw message is built before the config file exists, with the smtp_user value as sender, so
  // a build failure also leaves no file behind.
  auto raw = mail::raw_message(payload, env->smtp_user);
  if (!raw) return std::unexpected(raw.error());
  auto config = HimalayaConfig::write(*env);
  if (!config) return std::unexpected(config.error());
  auto args = with(base_args(config->path(), mail::clean_optional(account)), {"smtp", "messages", "send"});
  // The message goes to the client's standard input, and its stdout answer is not used.
  auto sent = run_himalaya(args, *raw);
  if (!sent) return std::unexpected(sent.error());
  return {};
}

}  // namespace velmora::mail_imap_smtp
