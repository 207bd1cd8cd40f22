#pragma once
// Replacing a file so that readers see the old contents or the new, never a
// part: the new contents go to a temporary file beside the target, which is
// then renamed over it.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace velmora {

// A fresh name in the target's folder for a temporary file that will replace
// it: "." + the target's name + ".partial-{pid}-{n}" + `suffix`. Unique within
// this process and among processes.
[[nodiscard]] std::filesystem::path temporary_sibling(const std::filesystem::path& target, std::string_view suffix = "");

// Writes `contents` to a temporary sibling (mode 0666 before the umask),
// flushes it to disk and renames it over `target`. On failure the temporary
// file is removed and `target` is left as it was; the error is the system's
// text, e.g. "Permission denied (os error 13)".
[[nodiscard]] std::expected<void, std::string> replace_file_atomically(const std::filesystem::path& target,
                                                                       std::string_view contents);

// Renames `from` over `to` (same folder). Fails with the system's text.
[[nodiscard]] std::expected<void, std::string> rename_over(const std::filesystem::path& from,
                                                           const std::filesystem::path& to);

}  // namespace velmora
