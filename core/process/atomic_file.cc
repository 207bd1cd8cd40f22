/*
 * Creates temporary files next to a target and uses them to replace the target in one rename.
 * Names are built from the process id and a counter shared by all threads. replace_file_atomically
 * creates such a file exclusively, writes it, syncs it, closes it and renames it over the target.
 * Once the temporary file exists, each failure unlinks it.
 */
#include "core/process/atomic_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>

#include "core/process/child_process.h"

namespace velmora {

namespace {
// fetch_add gives every call its own number, so two threads in this process never build the same
// name.
std::atomic<unsigned long> next_temporary{0};
}  // namespace

std::filesystem::path temporary_sibling(const std::filesystem::path& target, std::string_view suffix) {
  // Appended piece by piece: g++ 12's -Wrestrict misreads "." + std::string&&.
  std::string name = ".";
  name += target.filename().string();
  name += ".partial-";
  name += std::to_string(::getpid());
  name += '-';
  name += std::to_string(next_temporary.fetch_add(1));
  name += suffix;
  return target.parent_path() / name;
}

std::expected<void, std::string> rename_over(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (std::rename(from.c_str(), to.c_str()) != 0) return std::unexpected(os_error_text(errno));
  return {};
}

std::expected<void, std::string> replace_file_atomically(const std::filesystem::path& target,
                                                         std::string_view contents) {
  std::filesystem::path temporary;
  int fd = -1;
  // A stale file of a crashed run may hold a name; take the next one.
  for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
    temporary = temporary_sibling(target);
    // O_EXCL makes open fail with EEXIST instead of reusing a file that already holds this name.
    // Only that error moves on to the next attempt; any other error returns at once.
    fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST) return std::unexpected(os_error_text(errno));
  }
  // All 16 names were taken, so EEXIST is reported.
  if (fd < 0) return std::unexpected(os_error_text(EEXIST));
  UniqueFd file(fd);
  auto fail = [&](int errnum) -> std::expected<void, std::string> {
    file.reset();
    ::unlink(temporary.c_str());
    return std::unexpected(os_error_text(errnum));
  };
  if (auto written = write_all(file.get(), contents); !written) {
    file.reset();
    ::unlink(temporary.c_str());
    return std::unexpected(written.error());
  }
  if (::fsync(file.get()) != 0) return fail(errno);
  // release passes the descriptor to close so that UniqueFd does not close it a second time. A
  // failing close still counts as a failed write.
  if (::close(file.release()) != 0) return fail(errno);
  if (auto renamed = rename_over(temporary, target); !renamed) {
    ::unlink(temporary.c_str());
    return renamed;
  }
  return {};
}

}  // namespace velmora
