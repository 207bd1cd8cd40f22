#pragma once
// Blocking HTTP over libcurl. Every call builds its own handle with its own
// whole-request time limit; nothing is kept between calls. libcurl honours
// the proxy variables (ALL_PROXY, HTTP_PROXY, HTTPS_PROXY, NO_PROXY) itself.

#include <chrono>
#include <expected>
#include <string>
#include <utility>
#include <vector>

namespace velmora::http {

struct Request {
  std::string method = "GET";
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::chrono::milliseconds timeout{30000};
};

struct Response {
  long status = 0;
  std::string body;
};

// Sends the request. Transport failures (connection, TLS, time-out) are
// errors; any HTTP status is a response.
[[nodiscard]] std::expected<Response, std::string> send(const Request& request);

// "401 Unauthorized": the code, a space and its standard reason phrase.
[[nodiscard]] std::string status_text(long status);

}  // namespace velmora::http
