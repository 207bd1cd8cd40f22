#pragma once
// What the Gmail and Graph clients share: the reading of JSON answers.

#include <expected>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/http/http_client.h"

namespace velmora::mail::detail {

// Sends the request and reads its JSON answer. Errors: "{label} request
// failed: {cause}" (transport), "{label} failed: {status} {body}" (status
// outside 2xx), "{label} JSON parse failed: {cause}. output: {body}".
[[nodiscard]] std::expected<nlohmann::json, std::string> send_for_json(const http::Request& request,
                                                                       std::string_view label);

}  // namespace velmora::mail::detail
