/*
 * Writes each message as one line, first to an optional console stream and then to voice.log in
 * the project directory. console() serialises output across all instances with one shared mutex.
 * append() opens, writes and closes the file on each call, and ignores any failure.
 */
#include "core/log/voice_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <mutex>

namespace velmora {

namespace {
// Keeps console lines from different threads whole.
std::mutex& echo_mutex() {
  // A function-local static shared by every VoiceLog, so two logs echoing to one stream still do
  // not interleave.
  static std::mutex m;
  return m;
}
}  // namespace

VoiceLog::VoiceLog(std::filesystem::path project_dir, std::FILE* echo)
    : file_(std::move(project_dir) / "voice.log"), echo_(echo) {}

void VoiceLog::console(std::string_view message) const {
  if (echo_ == nullptr) return;
  std::string line(message);
  line.push_back('\n');
  std::lock_guard lock(echo_mutex());
  std::fwrite(line.data(), 1, line.size(), echo_);
  std::fflush(echo_);
}

void VoiceLog::append(std::string_view message) const {
  console(message);
  std::string line(message);
  line.push_back('\n');
  // One write(2) on an O_APPEND descriptor keeps concurrent lines whole.
  int fd = ::open(file_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return;
  std::size_t written = 0;
  while (written < line.size()) {
    ssize_t n = ::write(fd, line.data() + written, line.size() - written);
    // Any error or zero-length write ends the attempt silently.
    if (n <= 0) break;
    written += static_cast<std::size_t>(n);
  }
  ::close(fd);
}

std::string VoiceLog::logged_error(std::string_view context, std::string_view cause) const {
  std::string message;
  // The 2 covers the ": " separator.
  message.reserve(context.size() + 2 + cause.size());
  message.append(context).append(": ").append(cause);
  append(message);
  return message;
}

}  // namespace velmora
