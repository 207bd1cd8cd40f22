/*
 * Sends one request and returns its answer as parsed JSON, or an error string that starts with the
 * caller's label.
 */
#include "mail/provider_http.h"

namespace velmora::mail::detail {

std::expected<nlohmann::json, std::string> send_for_json(const http::Request& request, std::string_view label) {
  auto response = http::send(request);
  if (!response) return std::unexpected(std::string(label) + " request failed: " + response.error());
  std::string body = response->text();
  // Only statuses 200 to 299 pass. The body is read before this check so that a refused call can
  // quote it.
  if (response->status < 200 || response->status > 299) {
    return std::unexpected(std::string(label) + " failed: " + http::status_text(response->status) + " " + body);
  }
  try {
    return nlohmann::json::parse(body);
  } catch (const nlohmann::json::exception& e) {
    return std::unexpected(std::string(label) + " JSON parse failed: " + e.what() + ". output: " + body);
  }
}

}  // namespace velmora::mail::detail
