#pragma once
// The page side of the page <-> core bridge: the script injected into the
// app's pages, and the messages that script posts to the shell.
//
// Every message starts with the view's bridge key (`kBridgeKeyLength`
// characters, known only to the script injected into the app's top frame):
// script message handlers reach every frame of the view, and a frame of
// another origin must not call the core. Then comes JSON text (so that key
// order and numbers pass unchanged):
//   {"cmd":"<command>","args":{...}}   a command call; the reply is the result
//                                      as JSON text, or a rejection with the
//                                      error string
//   {"shell":"openUrl","url":"..."}    shell-internal calls, not commands
//   {"shell":"startDragging"}
// Events reach the page through `kPageDispatchFunction(event, payloadText)`.
// The page's first `invoke` leaves the performance mark `kFirstInvokeMark`, so
// start-up time can be measured from outside (bench/desktop).

#include <cstddef>
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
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

inline constexpr std::size_t kBridgeKeyLength = 32;

// A new random bridge key (hexadecimal).
[[nodiscard]] std::string new_bridge_key();

// The script injected at document start into the app's pages of the window
// with this label: defines `__VELMORA_DESKTOP__` and `__VELMORA_SHELL__`, and
// signs its messages with `key`. It also reports every content security policy
// violation of the page to the voice log, as "Content security policy
// violation: <directive> blocked <what> in <source>:<line>".
[[nodiscard]] std::string bridge_script(std::string_view window_label, std::string_view key);

// The message without its key, or nothing when it does not start with `key`.
[[nodiscard]] std::optional<std::string_view> strip_bridge_key(std::string_view message, std::string_view key);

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
