/*
 * Extracts the request target from the raw bytes read by the OAuth callback listener. The bytes
 * are first turned into valid UTF-8 and cut at the first line feed.
 */
#include "core/oauth/callback_request.h"

#include "core/process/output_text.h"
#include "domain/text.h"

namespace velmora {

std::string oauth_callback_request_target(std::string_view request_bytes) {
  const std::string request = lossy_utf8(request_bytes);
  std::string_view line = request;
  if (auto end = line.find('\n'); end != std::string_view::npos) line = line.substr(0, end);

  // The second run of non-white-space characters.
  int word = 0;
  std::size_t pos = 0;
  while (pos < line.size()) {
    while (pos < line.size()) {
      auto cp = text::decode_at(line, pos);
      if (!text::is_white_space(cp.code_point)) break;
      pos += cp.length;
    }
    if (pos == line.size()) break;
    const std::size_t start = pos;
    while (pos < line.size()) {
      auto cp = text::decode_at(line, pos);
      if (text::is_white_space(cp.code_point)) break;
      pos += cp.length;
    }
    if (++word == 2) return std::string(line.substr(start, pos - start));
  }
  return "/";
}

}  // namespace velmora
