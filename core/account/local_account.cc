/*
 * Finds and reads the file that holds the local backend's sign-in for the current user, and turns
 * it into the JSON answer of the local account command. local_account_file works out the path from
 * the environment. read_local_account opens that path without following links and refuses it
 * unless it is a regular file owned by this effective user with no group or other permission bits,
 * then requires four non-empty strings. local_account_command chains the two, answers null for
 * every no-account case and passes read errors through.
 */
#include "core/account/local_account.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "core/process/child_process.h"

namespace velmora {

namespace {

// An empty variable counts as unset, so a variable set to nothing never yields an empty path.
std::optional<std::string> non_empty_env(const char *name) {
  const char *value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

// Every error text has this prefix, and the tests compare against it exactly.
std::string failure(const std::filesystem::path &file, std::string_view what) {
  return "local account file " + file.string() + ": " + std::string(what);
}

}  // namespace

// The override wins outright, then XDG_DATA_HOME, then HOME; for example, XDG_DATA_HOME=/d gives
// /d/velmora/backend/local-account.json.
std::optional<std::filesystem::path> local_account_file() {
  if (auto file = non_empty_env("VELMORA_LOCAL_ACCOUNT_FILE")) return std::filesystem::path(*file);
  std::filesystem::path data_home;
  if (auto xdg = non_empty_env("XDG_DATA_HOME")) {
    data_home = *xdg;
  } else if (auto home = non_empty_env("HOME")) {
    data_home = std::filesystem::path(*home) / ".local" / "share";
  } else {
    return std::nullopt;
  }
  return data_home / "velmora" / "backend" / "local-account.json";
}

// A missing file is a success holding nullopt; every other problem is an error string.
std::expected<std::optional<LocalAccount>, std::string> read_local_account(const std::filesystem::path &file) {
  // No links: the file must be the one the backend wrote, not a pointer
  // elsewhere.
  UniqueFd handle(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!handle) {
    // Only ENOENT means no account; a symbolic link makes open fail with a different errno (ELOOP
    // on Linux), so it is reported as an error.
    if (errno == ENOENT) return std::nullopt;
    return std::unexpected(failure(file, std::strerror(errno)));
  }
  struct stat info {};
  // The checks run on the open descriptor, so they describe the exact file that is then read, not
  // whatever the path names later.
  if (::fstat(handle.get(), &info) != 0) return std::unexpected(failure(file, std::strerror(errno)));
  if (!S_ISREG(info.st_mode)) return std::unexpected(failure(file, "not a regular file"));
  if (info.st_uid != ::geteuid()) return std::unexpected(failure(file, "owned by another user"));
  // A password others could read may have been read: it is not used.
  if ((info.st_mode & 077) != 0) return std::unexpected(failure(file, "readable by other users"));

  std::string text;
  char buffer[4096];
  // Reads until end of file and retries on EINTR; the 64 KiB cap is checked after each chunk, so
  // the text can grow slightly past it before the read stops.
  for (;;) {
    ssize_t count = ::read(handle.get(), buffer, sizeof buffer);
    if (count < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(failure(file, std::strerror(errno)));
    }
    if (count == 0) break;
    text.append(buffer, static_cast<std::size_t>(count));
    if (text.size() > 64 * 1024) return std::unexpected(failure(file, "too large"));
  }

  // The non-throwing parse marks bad input as discarded instead of raising an exception.
  nlohmann::json value = nlohmann::json::parse(text, nullptr, false);
  if (value.is_discarded() || !value.is_object()) return std::unexpected(failure(file, "not a JSON object"));
  LocalAccount account;
  // Keys are checked in the order url, email, password, name, so the first one that is missing,
  // not a string or empty names the error.
  for (auto [key, field] : {std::pair{"url", &account.url}, std::pair{"email", &account.email},
                            std::pair{"password", &account.password}, std::pair{"name", &account.name}}) {
    auto found = value.find(key);
    if (found == value.end() || !found->is_string() || found->get_ref<const std::string &>().empty()) {
      return std::unexpected(failure(file, std::string("missing ") + key));
    }
    *field = found->get<std::string>();
  }
  return account;
}

std::expected<nlohmann::json, std::string> local_account_command() {
  auto file = local_account_file();
  // Having no resolvable path and having no file both answer null, the same as having no account.
  if (!file) return nlohmann::json(nullptr);
  auto account = read_local_account(*file);
  if (!account) return std::unexpected(std::move(account.error()));
  if (!*account) return nlohmann::json(nullptr);
  const LocalAccount &found = **account;
  return nlohmann::json{{"url", found.url}, {"email", found.email}, {"password", found.password}, {"name", found.name}};
}

}  // namespace velmora
