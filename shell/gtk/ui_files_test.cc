/*
 * Pins down the page addresses, the request-path mapping, MIME lookup by extension and the shape
 * of the content policy, each as a table of inputs and expected results.
 */
#include "shell/gtk/ui_files.h"

#include <gtest/gtest.h>

namespace velmora::shell::gtk {
namespace {

TEST(UiFiles, PageUri) {
  EXPECT_EQ(app_page_uri("index.html"), "velmora://app/");
  EXPECT_EQ(app_page_uri("/index.html"), "velmora://app/");
  // Pages other than the entry page keep their path after the origin.
  EXPECT_EQ(app_page_uri("auth/login"), "velmora://app/auth/login");
}

TEST(UiFiles, FileForRequestPath) {
  struct Case {
    std::string_view path;
    std::string_view file;
  };
  // Covers the root, duplicate and '.' segments, removal of the query and fragment, percent
  // decoding, an invalid escape kept as written, and every path that falls back to index.html:
  // '..' plain or encoded, NUL and backslash.
  const Case cases[] = {
      {"/", "index.html"},
      {"", "index.html"},
      {"/index.html", "index.html"},
      {"/assets/index-abc.js", "assets/index-abc.js"},
      {"/assets//index-abc.js", "assets/index-abc.js"},
      {"/./assets/x.css", "assets/x.css"},
      {"/auth/login", "auth/login"},
      {"/auth/login/", "auth/login/index.html"},
      {"/assets/x.js?v=1#frag", "assets/x.js"},
      {"/assets/a%20b.png", "assets/a b.png"},
      {"/assets/%zz.png", "assets/%zz.png"},
      {"/../etc/passwd", "index.html"},
      {"/assets/../../secret", "index.html"},
      {"/assets/%2e%2e/%2e%2e/secret", "index.html"},
      {"/assets/a%00b", "index.html"},
      {"/assets\\..\\x", "index.html"},
  };
  for (const auto& c : cases) EXPECT_EQ(file_for_request_path(c.path), c.file) << "case: " << c.path;
}

TEST(UiFiles, MimeTypes) {
  struct Case {
    std::string_view file;
    std::string_view type;
  };
  // Includes an uppercase extension, a dot only in the folder name, and unknown or missing
  // extensions that fall back to octet-stream.
  const Case cases[] = {
      {"index.html", "text/html"},
      {"assets/index-abc.js", "text/javascript"},
      {"assets/INDEX.CSS", "text/css"},
      {"assets/logo.svg", "image/svg+xml"},
      {"assets/font.woff2", "font/woff2"},
      {"assets/icon.png", "image/png"},
      {"assets/data.json", "application/json"},
      {"assets/no-extension", "application/octet-stream"},
      {"assets.d/file", "application/octet-stream"},
      {"assets/file.unknown", "application/octet-stream"},
  };
  for (const auto& c : cases) EXPECT_EQ(mime_type_for(c.file), c.type) << "case: " << c.file;
}

TEST(UiFiles, ContentPolicyKeepsScriptsToTheAppAndAllowsTheBackend) {
  std::string policy(content_security_policy());
  // Extracts one directive from its name up to the next ';' or the end, or returns an empty string
  // when the name is absent.
  auto directive = [&](std::string_view name) {
    auto start = policy.find(std::string(name) + " ");
    if (start == std::string::npos) return std::string();
    auto end = policy.find(';', start);
    return policy.substr(start, end == std::string::npos ? std::string::npos : end - start);
  };
  EXPECT_EQ(directive("script-src"), "script-src 'self'");
  EXPECT_EQ(directive("default-src"), "default-src 'self'");
  // No directive anywhere in the policy may allow eval.
  EXPECT_EQ(policy.find("unsafe-eval"), std::string::npos);
  std::string connect = directive("connect-src");
  // Both the loopback backend and the hosted backend's https and wss origins must stay reachable.
  for (std::string_view origin :
       {"'self'", "http://127.0.0.1:*", "ws://127.0.0.1:*", "https://*.supabase.co", "wss://*.supabase.co"}) {
    EXPECT_NE(connect.find(origin), std::string::npos) << origin;
  }
  // The media and image directives are matched exactly: both allow blob: URLs, and images also
  // allow data: URLs.
  EXPECT_EQ(directive("media-src"), "media-src 'self' blob:");
  EXPECT_EQ(directive("img-src"), "img-src 'self' data: blob:");
}

}  // namespace
}  // namespace velmora::shell::gtk
