#pragma once
// File work of the document store. Error texts are the system's description
// with its error number, e.g. "No such file or directory (os error 2)".

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace velmora {

// Creates `dir` and its missing parents (permission bits 0777 before the
// umask). An existing folder is fine; an existing file is "File exists".
[[nodiscard]] std::expected<void, std::string> create_dir_all(const std::filesystem::path& dir);

// The whole file.
[[nodiscard]] std::expected<std::string, std::string> read_file_bytes(const std::filesystem::path& path);

// The whole file, which must be UTF-8 ("stream did not contain valid UTF-8").
[[nodiscard]] std::expected<std::string, std::string> read_text_file(const std::filesystem::path& path);

// Replaces the file at `path` with `bytes` so that nothing ever sees it half
// written: the bytes go to a temporary file beside it, are synced to disk and
// then renamed over it, and the folder is synced. On failure the temporary
// file is removed and the old file stays as it was. An existing file keeps
// its permission bits; a symbolic link is followed, so the file it points to
// is replaced and the link stays.
[[nodiscard]] std::expected<void, std::string> replace_file(const std::filesystem::path& path, std::string_view bytes);

}  // namespace velmora
