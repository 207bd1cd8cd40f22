#pragma once
// How the built interface compiled into the program is served to the web view
// under velmora://app/: which file answers a request, its MIME type, and the
// content policy every response carries.

#include <string>
#include <string_view>

namespace velmora::shell::gtk {

// The built interface's entry page, which also answers every unknown path.
inline constexpr std::string_view kIndexFile = "index.html";

// The address a window loads for a page of the built interface. The entry page
// loads as the origin's root, so the page's router sees "/".
[[nodiscard]] std::string app_page_uri(std::string_view page);

// The file (relative to the built folder, e.g. "assets/index.js") to look up
// for a request path ("/assets/index.js", percent-encoded as requested). A path
// ending in "/" names that folder's index.html; the root and any path that
// tries to leave the folder give index.html.
[[nodiscard]] std::string file_for_request_path(std::string_view request_path);

// The MIME type for a file name, by extension; application/octet-stream when
// unknown.
[[nodiscard]] std::string_view mime_type_for(std::string_view file);

// The Content-Security-Policy of every response: scripts only from the app
// itself (no eval, no data: or blob: scripts); network access to the app, the
// hosted backend (https/wss on *.supabase.co, or a local one on the loopback
// address), and Google's token-information endpoint.
[[nodiscard]] std::string_view content_security_policy();

}  // namespace velmora::shell::gtk
