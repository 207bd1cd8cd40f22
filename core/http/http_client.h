#pragma once
// Blocking HTTP over libcurl. Every call builds its own handle with its own
// whole-request time limit; nothing is kept between calls. libcurl honours
// the proxy variables (ALL_PROXY, HTTPS_PROXY, NO_PROXY and the lower-case
// http_proxy) itself.

#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velmora::http {

struct Request {
  std::string method = "GET";
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // Whole request: connecting, sending and reading the answer. Zero means no limit.
  std::chrono::milliseconds timeout{30000};
  // Redirects are answered as responses (3xx) unless this is set.
  bool follow_redirects = false;
};

struct Response {
  long status = 0;
  // Header lines of the final response in the order received, names as sent.
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  // The first header of that name (ASCII case-insensitive), if any.
  [[nodiscard]] std::optional<std::string> header(std::string_view name) const;

  // The body as UTF-8 text: invalid byte sequences become U+FFFD, so the text
  // can always be put into JSON or shown.
  [[nodiscard]] std::string text() const;
};

// Prepares libcurl for the process; safe to call from any thread, any number
// of times. Returns libcurl's error text when it cannot be initialised.
[[nodiscard]] std::expected<void, std::string> initialize();

// Sends the request. Transport failures (connection, TLS, time-out) are
// errors with libcurl's message; any HTTP status is a response. Only http and
// https addresses are accepted. A header whose name is empty or holds ':', or
// whose name or value holds a line break or NUL, fails with
// "invalid HTTP header: {name}" and nothing is sent.
[[nodiscard]] std::expected<Response, std::string> send(const Request& request);

// "401 Unauthorized": the code, a space and its standard reason phrase;
// "{code} <unknown status code>" for codes without one.
[[nodiscard]] std::string status_text(long status);

// A request with "Authorization: Bearer {token}".
[[nodiscard]] Request authorised(std::string method, std::string url, const std::string& token);

// The base address of a remote service: the variable's value trimmed of
// white space and trailing slashes when it is set and not blank, else
// `fallback` without trailing slashes. Tests point services at local servers
// this way.
[[nodiscard]] std::string base_url_from_env(const char* variable, std::string_view fallback);

// application/x-www-form-urlencoded encoding of one key or value: ASCII
// letters, digits and "*-._" stay, a space becomes "+", every other byte is
// written as %XX.
[[nodiscard]] std::string form_urlencode(std::string_view value);

// `url` with "?k=v&k2=v2" (or "&..." when it already has a query) appended,
// keys and values form-encoded, in the given order.
[[nodiscard]] std::string with_query(std::string_view url,
                                     const std::vector<std::pair<std::string, std::string>>& params);

}  // namespace velmora::http
