#pragma once
// What the Gmail and Graph clients share: base addresses, authorised
// requests and the reading of JSON answers.

#include <expected>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/http/http_client.h"

namespace velmora::mail::detail {

// The variable's trimmed value without trailing slashes, else `fallback`.
[[nodiscard]] std::string base_url(const char* variable, std::string_view fallback);

// A request with "Authorization: Bearer {token}".
[[nodiscard]] http::Request authorised(std::string method, std::string url, const std::string& token);

// Sends the request and reads its JSON answer. Errors: "{label} request
// failed: {cause}" (transport), "{label} failed: {status} {body}" (status
// outside 2xx), "{label} JSON parse failed: {cause}. output: {body}".
[[nodiscard]] std::expected<nlohmann::json, std::string> send_for_json(const http::Request& request,
                                                                       std::string_view label);

}  // namespace velmora::mail::detail
