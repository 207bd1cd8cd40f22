#pragma once
// Reading a child's output pipe one line at a time.

#include <cstddef>
#include <expected>
#include <optional>
#include <string>

#include "core/process/child_process.h"

namespace velmora {

// Owns a readable descriptor and returns its lines. A line ends at "\n"; the
// newline and one carriage return before it are removed. A last line without
// newline is returned too. Bytes are returned as read (no UTF-8 check).
class LineReader {
 public:
  explicit LineReader(UniqueFd fd, std::size_t buffer_size = 8192);

  // The next line, nullopt at end of stream, or the system error text.
  [[nodiscard]] std::expected<std::optional<std::string>, std::string> next_line();

 private:
  UniqueFd fd_;
  std::string buffer_;
  std::size_t start_ = 0;  // first unread byte of buffer_
  std::size_t chunk_;
  bool eof_ = false;
};

}  // namespace velmora
