#pragma once
// The sign-in of this machine user's account on the local backend. The
// backend (started with --local-account) writes it into its data folder,
// readable by its owner only; the app reads it here and hands it to its own
// page, which signs in without a form. Nothing else serves it.

#include <expected>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace velmora {

struct LocalAccount {
  std::string url;  // the backend the account lives on
  std::string email;
  std::string password;
  std::string name;  // the machine user's login name
};

// Where the backend writes the sign-in: VELMORA_LOCAL_ACCOUNT_FILE when set,
// else local-account.json in the local backend's data folder,
// ${XDG_DATA_HOME:-$HOME/.local/share}/velmora/backend. Nullopt without HOME.
[[nodiscard]] std::optional<std::filesystem::path> local_account_file();

// Reads the sign-in. Nullopt when there is no such file (no local backend
// with an account); an error when it cannot be read, is not a regular file of
// this user, can be read by anyone else, or lacks a field.
[[nodiscard]] std::expected<std::optional<LocalAccount>, std::string> read_local_account(
    const std::filesystem::path &file);

// The command's answer: {url, email, password, name}, or null without an
// account.
[[nodiscard]] std::expected<nlohmann::json, std::string> local_account_command();

}  // namespace velmora
