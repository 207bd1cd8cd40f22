#pragma once
// Reading the browser's request line on the OAuth callback listener.

#include <string>
#include <string_view>

namespace velmora {

// The request target of a raw request: the request bytes as UTF-8 (invalid
// bytes become U+FFFD), its first line split at runs of white space, the
// second word; "/" when there is none.
[[nodiscard]] std::string oauth_callback_request_target(std::string_view request_bytes);

}  // namespace velmora
