/*
 * Sends blocking HTTP requests through libcurl and offers small helpers for building requests and
 * reading responses. send first makes sure libcurl's one-time process setup succeeded, then
 * validates and builds the header list, configures a fresh easy handle, and lets the write_body
 * and write_header callbacks fill one Transfer's Response through libcurl's user pointer. The
 * status code is read only after curl_easy_perform succeeds. Response::header and Response::text
 * read that result afterwards; text repairs invalid UTF-8 with valid_utf8_length. The remaining
 * helpers build strings or requests without touching libcurl, and the only state shared between
 * calls is the static GlobalInit.
 */
#include "core/http/http_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string_view>

#include "domain/text.h"

namespace velmora::http {

using namespace std::string_view_literals;

namespace {

// Maps a status code to its standard reason phrase; any code without a case, such as 306, 299 or
// 999, falls to the placeholder, which status_text shows after the number.
std::string_view reason_phrase(long status) {
  // clang-format off
  switch (status) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 102: return "Processing";
    case 103: return "Early Hints";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non-Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 207: return "Multi-Status";
    case 208: return "Already Reported";
    case 226: return "IM Used";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 305: return "Use Proxy";
    // 306 is reserved and has no reason phrase.
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Payload Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 418: return "I'm a teapot";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Entity";
    case 423: return "Locked";
    case 424: return "Failed Dependency";
    case 425: return "Too Early";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    case 506: return "Variant Also Negotiates";
    case 507: return "Insufficient Storage";
    case 508: return "Loop Detected";
    case 510: return "Not Extended";
    case 511: return "Network Authentication Required";
    default: return "<unknown status code>";
  }
  // clang-format on
}

// ASCII-only lowering, independent of locale; bytes of 0x80 and above pass through unchanged.
char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// The size check runs first, so std::equal never reads past the end of b.
bool equals_ignore_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}

// Strips spaces, tabs, CR and LF from both ends; header lines arrive from libcurl ending in
// "\r\n", which this removes.
std::string_view trim_ascii(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r' || s.front() == '\n')) {
    s.remove_prefix(1);
  }
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) {
    s.remove_suffix(1);
  }
  return s;
}

// Built as a function-local static in initialize, so curl_global_init runs at most once per
// process and its result is kept in code.
struct GlobalInit {
  CURLcode code;
  GlobalInit() : code(curl_global_init(CURL_GLOBAL_DEFAULT)) {}
  // Never cleaned up: handles may still be in use on other threads at exit.
};

// unique_ptr deleters, so the easy handle and header list are freed on every return path of send.
struct EasyDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

// The one object both callbacks write into; send passes its address as WRITEDATA and HEADERDATA.
struct Transfer {
  Response response;
};

// libcurl callbacks must not throw; an allocation failure aborts the transfer
// by reporting fewer bytes than given.
std::size_t write_body(char* data, std::size_t size, std::size_t count, void* user) {
  // size * count is the byte count libcurl hands over; returning anything else makes libcurl abort
  // the transfer with a write error.
  auto* transfer = static_cast<Transfer*>(user);
  std::size_t bytes = size * count;
  try {
    transfer->response.body.append(data, bytes);
  } catch (...) {
    return 0;
  }
  return bytes;
}

// Collects "Name: value" pairs, trimmed on both sides. The blank line that ends a header block has
// no colon and is skipped.
std::size_t write_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  std::size_t bytes = size * count;
  try {
    std::string_view line(data, bytes);
    // With redirects followed, each hop starts with its own status line, so clearing here leaves
    // only the final response's headers.
    if (line.starts_with("HTTP/")) {
      // A new status line: interim (1xx) or redirect headers are dropped.
      transfer->response.headers.clear();
      return bytes;
    }
    auto colon = line.find(':');
    if (colon == std::string_view::npos) return bytes;
    transfer->response.headers.emplace_back(std::string(trim_ascii(line.substr(0, colon))),
                                            std::string(trim_ascii(line.substr(colon + 1))));
  } catch (...) {
    return 0;
  }
  return bytes;
}

// Length of the valid UTF-8 sequence at the start of `s`, or 0 when invalid.
std::size_t valid_utf8_length(std::string_view s) {
  // Precondition: s is not empty, since byte(0) is read unchecked; Response::text only calls this
  // while rest is non-empty.
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  unsigned char b0 = byte(0);
  if (b0 < 0x80) return 1;
  std::size_t length;
  // lo and hi bound the second byte only; narrowing them for E0, ED, F0 and F4 rejects overlong
  // forms, surrogates and values above U+10FFFF.
  unsigned char lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    length = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    length = 3;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;  // no surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    length = 4;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  // A sequence cut off by the end of the body is invalid as a whole. For example, "\xE3\x81"
  // yields 0 here, and then "\x81" alone fails as a lead byte, which gives two replacements.
  if (s.size() < length) return 0;
  if (byte(1) < lo || byte(1) > hi) return 0;
  for (std::size_t i = 2; i < length; ++i) {
    if (byte(i) < 0x80 || byte(i) > 0xBF) return 0;
  }
  return length;
}

}  // namespace

// A linear scan that returns a copy of the first matching value, so duplicate headers after the
// first are not reachable here.
std::optional<std::string> Response::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (equals_ignore_case(key, name)) return value;
  }
  return std::nullopt;
}

std::string Response::text() const {
  std::string out;
  // Only a lower bound: each invalid byte grows by two, since it turns into three replacement
  // bytes.
  out.reserve(body.size());
  std::string_view rest = body;
  while (!rest.empty()) {
    std::size_t n = valid_utf8_length(rest);
    // Only one byte is skipped on failure, so the next byte gets its own chance to start a valid
    // sequence. For example, "\xED\xA0\x80" becomes three replacement characters.
    if (n == 0) {
      out.append("\xEF\xBF\xBD");
      n = 1;
    } else {
      out.append(rest.substr(0, n));
    }
    rest.remove_prefix(n);
  }
  return out;
}

std::expected<void, std::string> initialize() {
  // C++ guarantees one thread-safe construction of a function-local static. A failed init is
  // cached, so every later call returns the same error without retrying.
  static const GlobalInit init;  // thread-safe one-time initialisation
  if (init.code != CURLE_OK) return std::unexpected(std::string(curl_easy_strerror(init.code)));
  return {};
}

std::expected<Response, std::string> send(const Request& request) {
  if (auto ready = initialize(); !ready) return std::unexpected(ready.error());

  std::unique_ptr<CURL, EasyDeleter> handle(curl_easy_init());
  if (!handle) return std::unexpected(std::string("failed to create a libcurl handle"));
  CURL* curl = handle.get();

  // The list starts empty (null); curl_slist_append creates it on the first call.
  std::unique_ptr<curl_slist, SlistDeleter> header_list;
  for (const auto& [name, value] : request.headers) {
    // A line break would let a value (say, a key read from a file) add
    // headers of its own; a NUL would silently cut it.
    if (name.empty() || name.find_first_of(":\r\n"sv) != std::string::npos || name.find('\0') != std::string::npos ||
        value.find_first_of("\r\n"sv) != std::string::npos || value.find('\0') != std::string::npos) {
      // Nothing has been sent yet, and any list built so far is freed by its deleter.
      return std::unexpected("invalid HTTP header: " + name);
    }
    std::string line = name + ": " + value;
    // curl_slist_append returns the list head, which after the first call is the pointer
    // header_list already owns. Releasing before reset keeps reset from freeing the list it is
    // handed back.
    curl_slist* appended = curl_slist_append(header_list.get(), line.c_str());
    // On failure appended is null and the list built so far stays owned, so it is still freed.
    if (appended == nullptr) return std::unexpected(std::string("failed to build request headers"));
    (void)header_list.release();
    header_list.reset(appended);
  }
  // libcurl would otherwise wait for "100 Continue" before sending larger bodies.
  if (curl_slist* appended = curl_slist_append(header_list.get(), "Expect:")) {
    (void)header_list.release();
    header_list.reset(appended);
  }

  Transfer transfer;
  // Zero-filled, so a first byte still at NUL after a failure means libcurl wrote no detailed
  // message.
  char error_buffer[CURL_ERROR_SIZE] = {};

  // The buffer, the URL, the header list and the body pointer set below must stay alive until
  // curl_easy_perform returns; all of them live in this frame or in request.
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_buffer);
  curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  // Keeps libcurl from using signals for its time-outs, which matters when send runs on several
  // threads.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  // libcurl reads 0 as no time limit, which matches Request's "zero means no limit".
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count()));
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, request.follow_redirects ? 1L : 0L);
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, header_list.get());
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, write_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, write_header);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &transfer);

  // A GET that carries a body takes the last branch, where POSTFIELDS sends the body and
  // CUSTOMREQUEST restores "GET" in the request line.
  if (request.method == "GET" && request.body.empty()) {
    curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
  } else if (request.method == "HEAD") {
    // HEAD asks for headers only; any request body is ignored.
    curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
  } else {
    // POSTFIELDS makes libcurl send the body with its Content-Length; the
    // custom method replaces "POST" in the request line.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body.data());
    if (request.method != "POST") curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }

  CURLcode code = curl_easy_perform(curl);
  if (code != CURLE_OK) {
    // Prefers libcurl's detailed buffer text and falls back to the generic text for the code.
    // Trailing line breaks are stripped so the message fits on one line.
    std::string message = error_buffer[0] != '\0' ? std::string(error_buffer) : curl_easy_strerror(code);
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r')) message.pop_back();
    return std::unexpected(std::move(message));
  }
  // Reached for any HTTP status, including 4xx, 5xx and unfollowed 3xx; only transport failures
  // return an error above.
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &transfer.response.status);
  return std::move(transfer.response);
}

std::string base_url_from_env(const char* variable, std::string_view fallback) {
  std::string_view base = fallback;
  if (const char* configured = std::getenv(variable); configured != nullptr) {
    if (std::string_view trimmed = text::trim(configured); !trimmed.empty()) base = trimmed;
  }
  while (base.ends_with('/')) base.remove_suffix(1);
  return std::string(base);
}

// The token is appended verbatim; send later refuses it if it holds a line break or NUL.
Request authorised(std::string method, std::string url, const std::string& token) {
  Request request;
  request.method = std::move(method);
  request.url = std::move(url);
  request.headers.emplace_back("Authorization", "Bearer " + token);
  return request;
}

// For example, 404 gives "404 Not Found" and 306 gives "306 <unknown status code>".
std::string status_text(long status) {
  std::string text = std::to_string(status);
  text.push_back(' ');
  text.append(reason_phrase(status));
  return text;
}

// Works byte by byte on the raw bytes, so each byte of a multi-byte UTF-8 character becomes its
// own %XX.
std::string form_urlencode(std::string_view value) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(value.size());
  for (char c : value) {
    auto b = static_cast<unsigned char>(c);
    if ((b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') || b == '*' || b == '-' ||
        b == '.' || b == '_') {
      out.push_back(c);
    } else if (b == ' ') {
      out.push_back('+');
    } else {
      out.push_back('%');
      // The high nibble comes first: '&' is 0x26, which gives "%26".
      out.push_back(kHex[b >> 4]);
      out.push_back(kHex[b & 0x0F]);
    }
  }
  return out;
}

std::string with_query(std::string_view url, const std::vector<std::pair<std::string, std::string>>& params) {
  std::string out(url);
  if (params.empty()) return out;
  char separator = '?';
  if (url.find('?') != std::string_view::npos) separator = (url.ends_with('?') || url.ends_with('&')) ? '\0' : '&';
  for (const auto& [key, value] : params) {
    if (separator != '\0') out.push_back(separator);
    out.append(form_urlencode(key)).push_back('=');
    out.append(form_urlencode(value));
    separator = '&';
  }
  return out;
}

}  // namespace velmora::http
