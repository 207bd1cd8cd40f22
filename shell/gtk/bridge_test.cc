/*
 * Checks the page side of the bridge with GoogleTest. parse_bridge_message must turn posted JSON
 * into a command, an openUrl call or a startDragging call, or else give an error string.
 * is_app_origin must match only the app's own origin, and check_external_url must let only web and
 * mail links out. bridge_script must embed the label and key as escaped string literals, and
 * strip_bridge_key must refuse any message not signed with the view's key. Most cases sit in
 * tables run in a loop, and each failure streams the input that caused it.
 */
#include "shell/gtk/bridge.h"

#include <gtest/gtest.h>

namespace velmora::shell::gtk {
namespace {

using Json = nlohmann::ordered_json;

// The big integer is past the signed 64-bit range but within the unsigned one, and must dump with
// the same digits. "b" before "a" proves the keys keep insertion order rather than being sorted.
TEST(BridgeMessage, CommandKeepsArgumentOrderAndNumbers) {
  auto message = parse_bridge_message(
      R"({"cmd":"oauth_debug_log","args":{"b":1,"a":[true,null],"n":12345678901234567890,"f":0.1}})");
  ASSERT_TRUE(message) << message.error();
  const auto& call = std::get<BridgeCommand>(*message);
  EXPECT_EQ(call.name, "oauth_debug_log");
  EXPECT_EQ(call.args.dump(), R"({"b":1,"a":[true,null],"n":12345678901234567890,"f":0.1})");
}

// Both spellings run through one loop, and the text is streamed on failure so the failing form is
// named.
TEST(BridgeMessage, MissingOrNullArgsBecomeAnEmptyObject) {
  for (std::string_view text : {R"({"cmd":"document_list"})", R"({"cmd":"document_list","args":null})"}) {
    auto message = parse_bridge_message(text);
    ASSERT_TRUE(message) << text;
    EXPECT_EQ(std::get<BridgeCommand>(*message).args, Json::object()) << text;
  }
}

// Only an absent or null args is replaced. A number stays as given, so refusing it is left to
// whatever dispatches the command, not to the parser.
TEST(BridgeMessage, NonObjectArgsPassThroughForTheDispatcherToRefuse) {
  auto message = parse_bridge_message(R"({"cmd":"log_voice_event","args":5})");
  ASSERT_TRUE(message);
  EXPECT_EQ(std::get<BridgeCommand>(*message).args, Json(5));
}

TEST(BridgeMessage, ShellCalls) {
  auto open = parse_bridge_message(R"({"shell":"openUrl","url":"https://example.com/a?b=c"})");
  ASSERT_TRUE(open);
  EXPECT_EQ(std::get<BridgeOpenUrl>(*open).url, "https://example.com/a?b=c");
  auto drag = parse_bridge_message(R"({"shell":"startDragging"})");
  ASSERT_TRUE(drag);
  EXPECT_TRUE(std::holds_alternative<BridgeStartDragging>(*drag));
}

// Errors are compared by prefix only, so the parser may add detail after these starts. Each form
// here must be refused: an empty text, non-JSON, a non-object, a missing or non-string cmd, a
// missing or non-string url, and an unknown shell name.
TEST(BridgeMessage, MalformedMessagesAreRefused) {
  struct Case {
    std::string_view text;
    std::string_view error_start;
  };
  const Case cases[] = {
      {"", "invalid bridge message"},
      {"not json", "invalid bridge message"},
      {"[1,2]", "invalid bridge message"},
      {R"({"args":{}})", "invalid bridge message"},
      {R"({"cmd":5})", "invalid bridge message"},
      {R"({"shell":"openUrl"})", "openUrl needs a url string"},
      {R"({"shell":"openUrl","url":1})", "openUrl needs a url string"},
      {R"({"shell":"eval"})", "unknown shell call eval"},
  };
  for (const auto& c : cases) {
    auto message = parse_bridge_message(c.text);
    ASSERT_FALSE(message) << "case: " << c.text;
    EXPECT_TRUE(message.error().starts_with(c.error_start)) << "case: " << c.text << " gave " << message.error();
  }
}

// Look-alikes that share the origin as a prefix (application, appx, app.evil...) are refused. The
// host must end right after app, followed by nothing, '/' or '#'.
TEST(BridgeOrigin, OnlyTheAppsOwnPages) {
  struct Case {
    std::string_view uri;
    bool app;
  };
  const Case cases[] = {
      {"velmora://app/", true},
      {"velmora://app", true},
      {"velmora://app/auth/login?x=1", true},
      {"velmora://app#top", true},
      {"velmora://application/", false},
      {"velmora://app.evil.example/", false},
      {"velmora://appx/", false},
      {"https://app/", false},
      {"http://127.0.0.1:5173/", false},
      {"about:blank", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_app_origin(c.uri), c.app) << "case: " << c.uri;
}

// The scheme check ignores case, so HTTPS passes. A web URL with nothing after the scheme is
// refused, and the last assertion pins the exact refusal text.
TEST(BridgeOpenUrl, OnlyWebAndMailLinksLeaveTheApp) {
  struct Case {
    std::string_view url;
    bool allowed;
  };
  const Case cases[] = {
      {"https://accounts.example.com/o/oauth2?x=1", true},
      {"http://127.0.0.1:4567/", true},
      {"HTTPS://EXAMPLE.COM/", true},
      {"mailto:someone@example.com", true},
      {"https://", false},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"x-apple.systempreferences:com.apple.preference.security", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(check_external_url(c.url).has_value(), c.allowed) << "case: " << c.url;
  EXPECT_EQ(check_external_url("file:///x").error(),
            "refused to open file:///x: only http, https and mailto links open in the browser");
}

TEST(BridgeScript, LabelIsAnEscapedStringLiteral) {
  std::string script = bridge_script("transcript", "0123");
  EXPECT_NE(script.find(R"(label: "transcript")"), std::string::npos);
  EXPECT_EQ(script.find("__LABEL__"), std::string::npos);
  EXPECT_NE(script.find(R"(const key = "0123";)"), std::string::npos);
  std::string tricky = bridge_script("a\"b</script>\u2028", "0123");
  EXPECT_NE(tricky.find(R"(label: "a\"b</script>\u2028")"), std::string::npos);
}

// Two fresh keys are compared as a cheap check that keys differ. An empty key must refuse every
// message rather than match every prefix.
TEST(BridgeKey, MessagesWithoutTheKeyAreRefused) {
  std::string key = new_bridge_key();
  ASSERT_EQ(key.size(), kBridgeKeyLength);
  EXPECT_NE(key, new_bridge_key());
  EXPECT_EQ(strip_bridge_key(key + R"({"cmd":"x"})", key), std::optional<std::string_view>(R"({"cmd":"x"})"));
  const struct {
    std::string message;
    std::string key;
  } refused[] = {
      {R"({"cmd":"x"})", key},                     // unsigned
      {key.substr(1) + R"({"cmd":"x"})", key},     // a key cut short
      {"x" + key + R"({"cmd":"x"})", key},         // not at the start
      {R"({"cmd":"x"})", ""},                      // a view without a key
  };
  // Each refused case streams its message so the failing one is named.
  for (const auto& c : refused) EXPECT_FALSE(strip_bridge_key(c.message, c.key)) << "case: " << c.message;
}

}  // namespace
}  // namespace velmora::shell::gtk
