/*
 * Builds the start-up script that gives pages window.__VELMORA_SHELL__, with a random key that
 * prefixes every message the page posts, and reads the messages that come back. A received text
 * can be checked with strip_bridge_key, its page address with is_app_origin, and the rest parsed
 * by parse_bridge_message into a core command, an openUrl request or a drag start.
 * check_external_url limits what may be opened to web and mailto links. refused_origin_error words
 * the answer to a page from elsewhere.
 */
#include "shell/gtk/bridge.h"

#include <random>

#include "shell/gtk/text.h"

namespace velmora::shell::gtk {

namespace {

using Json = nlohmann::ordered_json;

// Runs before any page script. Requests and results travel as JSON text and
// are parsed on each side, so key order and numbers arrive as they were sent.
// Rejections carry the core's error string itself, not an Error object.
constexpr std::string_view kBridgeScriptTemplate = R"JS((() => {
  "use strict";
  const handlers = window.webkit && window.webkit.messageHandlers;
  const channel = handlers && handlers.velmora;
  if (!channel || window.__VELMORA_SHELL__) return;
  const key = __KEY__;
  const postMessage = channel.postMessage.bind(channel);
  const post = (text) => postMessage(key + text);
  const errorText = (e) => (e instanceof Error ? e.message : typeof e === "string" ? e : String(e));
  const send = (message) =>
    new Promise((resolve) => resolve(post(JSON.stringify(message)))).catch((e) => {
      throw errorText(e);
    });

  const listeners = new Map();
  let nextListenerId = 1;
  // Start-up timing: when the page first called the core.
  let firstInvoke = true;
  Object.defineProperty(window, "__velmoraShellDispatch", {
    value(event, payloadText) {
      for (const listener of Array.from(listeners.values())) {
        if (listener.event !== event) continue;
        try {
          listener.handler(JSON.parse(payloadText));
        } catch (e) {
          console.error(e);
        }
      }
    },
  });

  const shell = {
    metadata: { currentWindow: { label: __LABEL__ } },
    invoke(command, args) {
      if (firstInvoke) {
        firstInvoke = false;
        performance.mark("velmora:first-invoke");
      }
      return send({ cmd: String(command), args: args === undefined ? {} : args }).then((text) => JSON.parse(text));
    },
    listen(event, handler) {
      if (typeof handler !== "function") return Promise.reject("listen needs a handler function");
      // Registered now, not when the promise settles: the page calls the core
      // right after listening and relies on hearing what follows.
      const id = nextListenerId++;
      listeners.set(id, { event: String(event), handler });
      return Promise.resolve(id);
    },
    unlisten(id) {
      listeners.delete(id);
    },
    openUrl(url) {
      return send({ shell: "openUrl", url: String(url) }).then(() => undefined);
    },
    startDragging() {
      return send({ shell: "startDragging" }).then(() => undefined);
    },
  };
  Object.freeze(shell.metadata.currentWindow);
  Object.freeze(shell.metadata);
  Object.freeze(shell);
  Object.defineProperty(window, "__VELMORA_SHELL__", { value: shell, enumerable: true });
  Object.defineProperty(window, "__VELMORA_DESKTOP__", { value: true, enumerable: true });

  // A violation is a fault of the page; the end-to-end runs fail on these lines.
  document.addEventListener(
    "securitypolicyviolation",
    (e) => {
      const text =
        `Content security policy violation: ${e.effectiveDirective} blocked ${e.blockedURI || "inline code"}` +
        ` in ${e.sourceFile || "the page"}:${e.lineNumber}`;
      send({ cmd: "log_voice_event", args: { text } }).catch(() => {});
    },
    true,
  );
})();
)JS";

// This single wording covers any message that is not an object with a string cmd or a string
// shell, including text that is not JSON at all.
constexpr std::string_view kMessageShape =
    "invalid bridge message: expected {\"cmd\":name,\"args\":{...}} or {\"shell\":name,...}";

}  // namespace

std::string new_bridge_key() {
  // std::random_device is used directly for every draw, with no seeded engine.
  std::random_device device;
  constexpr std::string_view digits = "0123456789abcdef";
  std::string key;
  key.reserve(kBridgeKeyLength);
  while (key.size() < kBridgeKeyLength) {
    unsigned value = device();
    // Each draw gives up to eight hex digits, lowest nibble first, so 0x1234abcd gives "dcba4321".
    // The inner length check stops at kBridgeKeyLength, even in the middle of a draw.
    for (int i = 0; i < 8 && key.size() < kBridgeKeyLength; ++i, value >>= 4) key.push_back(digits[value & 0xf]);
  }
  return key;
}

std::optional<std::string_view> strip_bridge_key(std::string_view message, std::string_view key) {
  // An empty key would accept every message, so it matches nothing instead. A message without the
  // exact prefix is refused.
  if (key.empty() || !message.starts_with(key)) return std::nullopt;
  return message.substr(key.size());
}

std::string bridge_script(std::string_view window_label, std::string_view key) {
  std::string script(kBridgeScriptTemplate);
  // The key goes in as a quoted JSON string, escaped the same way as the label below.
  std::string key_literal = Json(std::string(key)).dump(-1, ' ', true, Json::error_handler_t::replace);
  std::string_view key_placeholder = "__KEY__";
  // Each placeholder appears once in the template, and only its first occurrence is replaced.
  script.replace(script.find(key_placeholder), key_placeholder.size(), key_literal);
  // A JSON string with every non-ASCII character escaped is a valid JavaScript
  // string literal.
  std::string label = Json(std::string(window_label)).dump(-1, ' ', true, Json::error_handler_t::replace);
  std::string_view placeholder = "__LABEL__";
  script.replace(script.find(placeholder), placeholder.size(), label);
  return script;
}

std::expected<BridgeMessage, std::string> parse_bridge_message(std::string_view text) {
  // Parsing runs without exceptions, so malformed text comes back as a discarded value and gets
  // the shape error.
  Json message = Json::parse(text, nullptr, false);
  if (message.is_discarded() || !message.is_object()) return std::unexpected(std::string(kMessageShape));

  // A message with cmd is a core call even if it also has shell.
  if (auto cmd = message.find("cmd"); cmd != message.end()) {
    if (!cmd->is_string()) return std::unexpected(std::string(kMessageShape));
    BridgeCommand call{cmd->get<std::string>(), Json::object()};
    // A missing or null args becomes an empty object. Any other args value is passed on unchecked,
    // whatever its type.
    if (auto args = message.find("args"); args != message.end() && !args->is_null()) call.args = std::move(*args);
    return call;
  }

  auto shell = message.find("shell");
  if (shell == message.end() || !shell->is_string()) return std::unexpected(std::string(kMessageShape));
  const auto& name = shell->get_ref<const std::string&>();
  if (name == "openUrl") {
    auto url = message.find("url");
    if (url == message.end() || !url->is_string()) return std::unexpected("openUrl needs a url string");
    return BridgeOpenUrl{url->get<std::string>()};
  }
  if (name == "startDragging") return BridgeStartDragging{};
  // Any other shell name is refused by name, as in "unknown shell call close".
  return std::unexpected(concat("unknown shell call ", name));
}

bool is_app_origin(std::string_view uri) {
  if (!uri.starts_with(kAppOrigin)) return false;
  std::string_view rest = uri.substr(kAppOrigin.size());
  // The origin must be followed by the end, a path, a query or a fragment. An address that only
  // begins with kAppOrigin and goes on with more host or port characters is refused.
  return rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#';
}

std::string refused_origin_error(std::string_view uri) {
  return concat("bridge refused for ", uri, ": only the app's own pages may call the core");
}

std::expected<void, std::string> check_external_url(std::string_view url) {
  auto starts_with_scheme = [url](std::string_view scheme) {
    if (url.size() <= scheme.size()) return false;
    for (std::size_t i = 0; i < scheme.size(); ++i) {
      char c = url[i];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      if (c != scheme[i]) return false;
    }
    return true;
  };
  for (std::string_view scheme : {"https://", "http://", "mailto:"}) {
    if (starts_with_scheme(scheme)) return {};
  }
  return std::unexpected(concat("refused to open ", url, ": only http, https and mailto links open in the browser"));
}

}  // namespace velmora::shell::gtk
