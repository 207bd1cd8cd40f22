/*
 * File helpers built on POSIX calls. They cover a recursive mkdir that accepts existing folders,
 * whole-file reads with an optional UTF-8 check, and replace_file. replace_file writes a new
 * sibling file, copies the old file's permission bits, syncs it and renames it over the target.
 * Writing through a symbolic link replaces what the link points to, not the link.
 */
#include "core/documents/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/process/atomic_file.h"
#include "core/process/child_process.h"
#include "domain/document.h"

namespace velmora {

namespace {

std::expected<void, std::string> os_failure(int errnum) { return std::unexpected(os_error_text(errnum)); }

// The file a write to `path` should replace: the target of a symbolic link
// (so the link survives), otherwise the path itself.
std::filesystem::path write_target(const std::filesystem::path& path) {
  std::error_code ec;
  // An error from symlink_status counts as "not a link". A failed resolution falls back to the
  // path itself.
  if (!std::filesystem::is_symlink(std::filesystem::symlink_status(path, ec))) return path;
  auto resolved = std::filesystem::weakly_canonical(path, ec);
  return ec ? path : resolved;
}

void sync_folder(const std::filesystem::path& dir) {
  int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  // Best effort: the rename itself already happened.
  (void)::fsync(fd);
  ::close(fd);
}

}  // namespace

std::expected<void, std::string> create_dir_all(const std::filesystem::path& dir) {
  if (dir.empty()) return {};
  if (::mkdir(dir.c_str(), 0777) == 0) return {};
  int err = errno;
  struct stat st {};
  // A path that exists but is not a folder must still fail, so success is judged by the path being
  // a folder, not by the errno.
  if (::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
  // Only a missing parent leads to recursion, and the comparison with the parent stops it at the
  // root. For example, /a/b creates /a and then retries /a/b. A failed retry still succeeds when a
  // folder is there by then.
  if (err == ENOENT && dir.has_parent_path() && dir.parent_path() != dir) {
    if (auto parent = create_dir_all(dir.parent_path()); !parent) return parent;
    if (::mkdir(dir.c_str(), 0777) == 0) return {};
    err = errno;
    if (::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
  }
  return os_failure(err);
}

std::expected<std::string, std::string> read_file_bytes(const std::filesystem::path& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return std::unexpected(os_error_text(errno));
  return read_to_end(fd.get());
}

std::expected<std::string, std::string> read_text_file(const std::filesystem::path& path) {
  auto bytes = read_file_bytes(path);
  if (!bytes) return bytes;
  if (!document::is_valid_utf8(*bytes)) return std::unexpected(std::string("stream did not contain valid UTF-8"));
  return bytes;
}

std::expected<void, std::string> replace_file(const std::filesystem::path& path, std::string_view bytes) {
  const std::filesystem::path target = write_target(path);
  const std::filesystem::path temporary = temporary_sibling(target, ".tmp");

  // O_EXCL refuses an existing temporary file instead of writing into it.
  UniqueFd fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
  if (!fd) return os_failure(errno);
  auto fail = [&temporary](int errnum) {
    ::unlink(temporary.c_str());
    return os_failure(errnum);
  };

  if (auto written = write_all(fd.get(), bytes); !written) {
    ::unlink(temporary.c_str());
    return std::unexpected(std::move(written.error()));
  }
  struct stat existing {};
  // A new file keeps the creation mode. When the target exists, all of its permission bits are
  // copied.
  if (::stat(target.c_str(), &existing) == 0 && ::fchmod(fd.get(), existing.st_mode & 07777) != 0) return fail(errno);
  // The data is synced before the rename, so the renamed file holds the complete contents.
  if (::fsync(fd.get()) != 0) return fail(errno);
  // release stops UniqueFd from closing the descriptor a second time. An error from close still
  // fails the write.
  if (::close(fd.release()) != 0) return fail(errno);
  if (::rename(temporary.c_str(), target.c_str()) != 0) return fail(errno);
  sync_folder(target.parent_path());
  return {};
}

}  // namespace velmora
