#pragma once
// The page side of the page <-> core bridge: the script injected into the
// app's pages, and the messages that script posts to the shell.
//
// Wire format (JSON text, so that key order and numbers pass unchanged):
//   {"cmd":"<command>","args":{...}}   a command call; the reply is the result
//                                      as JSON text, or a rejection with the
//                                      error string
//   {"shell":"openUrl","url":"..."}    shell-internal calls, not commands
//   {"shell":"startDragging"}
// Events reach the page through `kPageDispatchFunction(event, payloadText)`.
// The page's first `invoke` leaves the performance mark `kFirstInvokeMark`, so
// start-up time can be measured from outside (bench/desktop).

#include <expected>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <variant>

namespace velmora::shell::gtk {

// The app's pages are served from this scheme and origin.
inline constexpr std::string_view kAppScheme = "velmora";
inline constexpr std::string_view kAppOrigin = "velmora://app";

// The name of the script message handler the bridge posts to.
inline constexpr std::string_view kMessageHandlerName = "velmora";

inline constexpr std::string_view kFirstInvokeMark = "velmora:first-invoke";

// The page function the shell calls to deliver one event.
inline constexpr std::string_view kPageDispatchFunction = "__velmoraShellDispatch";

// The script injected at document start into the app's pages of the window
// with this label: defines `__VELMORA_DESKTOP__` and `__VELMORA_SHELL__`.
[[nodiscard]] std::string bridge_script(std::string_view window_label);

struct BridgeCommand {
  std::string name;
  nlohmann::ordered_json args;
};
struct BridgeOpenUrl {
  std::string url;
};
struct BridgeStartDragging {};
using BridgeMessage = std::variant<BridgeCommand, BridgeOpenUrl, BridgeStartDragging>;

// Reads one message posted by the page. An `args` that is absent or null
// becomes an empty object.
[[nodiscard]] std::expected<BridgeMessage, std::string> parse_bridge_message(std::string_view text);

// Whether a page address belongs to the app's own origin (velmora://app).
[[nodiscard]] bool is_app_origin(std::string_view uri);

// The error a page of another origin gets from the bridge.
[[nodiscard]] std::string refused_origin_error(std::string_view uri);

// Only web and mail links leave the app for the system browser; anything else
// (file:, custom handlers) could start local programs.
[[nodiscard]] std::expected<void, std::string> check_external_url(std::string_view url);

}  // namespace velmora::shell::gtk
