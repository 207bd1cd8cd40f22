/*
 * Splits the bytes of a descriptor into lines by reading chunks into buffer_ and cutting each line
 * out starting at start_. next_line first searches the bytes already held and reads only when no
 * newline is there. At end of stream it returns the rest as a last line, then nullopt on every
 * later call.
 */
#include "core/process/line_reader.h"

#include <unistd.h>

#include <cerrno>

namespace velmora {

LineReader::LineReader(UniqueFd fd, std::size_t buffer_size) : fd_(std::move(fd)), chunk_(buffer_size) {}

std::expected<std::optional<std::string>, std::string> LineReader::next_line() {
  // After each read only the newly added bytes are searched, not the whole buffer again.
  std::size_t searched = start_;
  while (true) {
    std::size_t newline = buffer_.find('\n', searched);
    if (newline != std::string::npos) {
      std::size_t end = newline;
      // The end > start_ check keeps an empty line from removing the previous line's last byte.
      if (end > start_ && buffer_[end - 1] == '\r') --end;
      std::string line = buffer_.substr(start_, end - start_);
      start_ = newline + 1;
      return line;
    }
    if (eof_) {
      if (start_ == buffer_.size()) return std::optional<std::string>();
      std::string line = buffer_.substr(start_);
      start_ = buffer_.size();
      return line;
    }
    // Drop consumed bytes before reading more so the buffer holds one line.
    buffer_.erase(0, start_);
    start_ = 0;
    searched = buffer_.size();
    std::size_t old_size = buffer_.size();
    // The buffer grows first so read writes straight into it, then shrinks to the bytes that
    // arrived.
    buffer_.resize(old_size + chunk_);
    ssize_t n = ::read(fd_.get(), buffer_.data() + old_size, chunk_);
    if (n < 0) {
      int err = errno;
      buffer_.resize(old_size);
      if (err == EINTR) continue;
      return std::unexpected(os_error_text(err));
    }
    buffer_.resize(old_size + static_cast<std::size_t>(n));
    if (n == 0) eof_ = true;
  }
}

}  // namespace velmora
