/*
 * Maps web-view requests onto the built interface. app_page_uri gives the address a window loads,
 * file_for_request_path turns a requested path into a file name inside the built folder,
 * mime_type_for picks the response type by extension, and content_security_policy supplies the
 * policy string. The helpers in the anonymous namespace decode escapes and fold case for these.
 */
#include "shell/gtk/ui_files.h"

#include <array>
#include <utility>
#include <vector>

#include "shell/gtk/bridge.h"

namespace velmora::shell::gtk {

namespace {

// Returns the value of one hex digit in either case, or -1, which the caller treats as a malformed
// escape.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Percent-decoding; a malformed escape is kept as it is.
std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // An escape needs two characters after '%', so a trailing "%2" stays literal.
    if (text[i] == '%' && i + 2 < text.size()) {
      int high = hex_value(text[i + 1]);
      int low = hex_value(text[i + 2]);
      if (high >= 0 && low >= 0) {
        // "%20" gives 2*16+0 = 32, a space; the index then skips the two digits.
        out.push_back(static_cast<char>(high * 16 + low));
        i += 2;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

std::string lower_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace

std::string app_page_uri(std::string_view page) {
  std::string uri = std::string(kAppOrigin) + "/";
  // Only one leading slash is dropped, so "/index.html" and "index.html" both give the root.
  if (page.starts_with('/')) page.remove_prefix(1);
  if (page == kIndexFile) return uri;
  return uri + std::string(page);
}

std::string file_for_request_path(std::string_view request_path) {
  if (auto end = request_path.find_first_of("?#"); end != std::string_view::npos) {
    request_path = request_path.substr(0, end);
  }
  // Decoding comes before the checks, so "%2e%2e" is seen as ".." and "%2F" splits segments.
  std::string path = percent_decode(request_path);
  // A NUL or a backslash anywhere in the decoded path gives the entry page.
  if (path.find('\0') != std::string::npos || path.find('\\') != std::string::npos) return std::string(kIndexFile);

  std::vector<std::string_view> segments;
  std::string_view rest = path;
  while (!rest.empty()) {
    auto slash = rest.find('/');
    std::string_view segment = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash + 1);
    // Empty and '.' segments are dropped, so "/assets//x" and "/./assets/x" both become
    // "assets/x".
    if (segment.empty() || segment == ".") continue;
    // Any '..' segment gives the entry page instead of a resolved path.
    if (segment == "..") return std::string(kIndexFile);
    segments.push_back(segment);
  }
  if (segments.empty()) return std::string(kIndexFile);

  std::string file;
  for (auto segment : segments) {
    if (!file.empty()) file.push_back('/');
    file.append(segment);
  }
  // The trailing slash is checked on the decoded path, so "/auth/login/" gives
  // "auth/login/index.html".
  if (path.ends_with('/')) file.append("/").append(kIndexFile);
  return file;
}

std::string_view mime_type_for(std::string_view file) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 22> kTypes{{
      {".html", "text/html"},
      {".js", "text/javascript"},
      {".mjs", "text/javascript"},
      {".css", "text/css"},
      {".json", "application/json"},
      {".map", "application/json"},
      {".webmanifest", "application/manifest+json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},
      {".webp", "image/webp"},
      {".ico", "image/x-icon"},
      {".woff", "font/woff"},
      {".woff2", "font/woff2"},
      {".ttf", "font/ttf"},
      {".otf", "font/otf"},
      {".wasm", "application/wasm"},
      {".txt", "text/plain"},
      {".wav", "audio/wav"},
      {".pdf", "application/pdf"},
  }};
  auto slash = file.rfind('/');
  // Only a dot in the last segment counts, so "assets.d/file" has no extension.
  std::string_view name = slash == std::string_view::npos ? file : file.substr(slash + 1);
  auto dot = name.rfind('.');
  if (dot == std::string_view::npos) return "application/octet-stream";
  // The extension is lowercased before the table lookup, so "INDEX.CSS" matches ".css".
  std::string extension = lower_ascii(name.substr(dot));
  for (const auto& [ext, type] : kTypes) {
    if (ext == extension) return type;
  }
  return "application/octet-stream";
}

std::string_view content_security_policy() {
  return "default-src 'self'; "
         "script-src 'self'; "
         "connect-src 'self' http://127.0.0.1:* ws://127.0.0.1:* http://localhost:* ws://localhost:* "
         "https://*.supabase.co wss://*.supabase.co https://oauth2.googleapis.com https://www.googleapis.com; "
         "img-src 'self' data: blob:; "
         "style-src 'self' 'unsafe-inline'; "
         "font-src 'self' data:; "
         "media-src 'self' blob:; "
         "object-src 'none'; "
         "base-uri 'self'";
}

}  // namespace velmora::shell::gtk
