#include "core/oauth/callback_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/runtime/thread.h"
#include "core/speech/recording_sink_test_util.h"
#include "core/testing/test_support.h"

namespace velmora {
namespace {

using testing::EmittedEvent;
using testing::read_file;
using testing::RecordingSink;
using testing::TempDir;

// The page exactly as the browser must receive it.
constexpr std::string_view kExpectedPage =
    R"(<!DOCTYPE html>
<html lang="ja">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>Velmora OAuth</title>
<style>
body { margin: 0; min-height: 100vh; display: grid; place-items: center; font-family: -apple-system, BlinkMacSystemFont, "Segoe UI", sans-serif; color: #1f2933; background: #f6f8fb; }
main { width: min(480px, calc(100vw - 40px)); padding: 28px; border: 1px solid #dbe3eb; border-radius: 8px; background: #ffffff; box-shadow: 0 12px 30px rgba(31, 41, 55, 0.08); }
h1 { margin: 0 0 8px; font-size: 20px; }
p { margin: 0; color: #52606d; line-height: 1.7; }
</style>
</head>
<body>
<main>
<h1>連携を受け取りました</h1>
<p>Velmora に戻って連携を保存しています。このタブは閉じて大丈夫です。</p>
</main>
</body>
</html>
)";

constexpr std::string_view kLogAnswered = "OAuth callback request received\nOAuth callback emitted to app window\n";

class FailingSink final : public EventSink {
 public:
  std::expected<void, std::string> emit_to(std::string_view, std::string_view,
                                           const nlohmann::ordered_json&) override {
    return std::unexpected("window is gone");
  }
  std::expected<void, std::string> emit_all(std::string_view, const nlohmann::ordered_json&) override {
    return std::unexpected("window is gone");
  }
};

std::uint16_t port_of(const std::string& address) {
  return static_cast<std::uint16_t>(std::stoi(address.substr(address.rfind(':') + 1)));
}

// True for "127.0.0.1:{port}" with a port the system assigned (not 0).
bool is_loopback_address(std::string_view address) {
  constexpr std::string_view kHost = "127.0.0.1:";
  if (!address.starts_with(kHost)) return false;
  std::string_view port = address.substr(kHost.size());
  return !port.empty() && port.size() <= 5 && port[0] != '0' &&
         std::ranges::all_of(port, [](char c) { return c >= '0' && c <= '9'; });
}

// A connected socket, or the connect error number.
std::expected<UniqueFd, int> connect_to(const char* host, std::uint16_t port) {
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) return std::unexpected(errno);
  sockaddr_in peer{};
  peer.sin_family = AF_INET;
  peer.sin_port = htons(port);
  ::inet_pton(AF_INET, host, &peer.sin_addr);
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&peer), sizeof peer) != 0) return std::unexpected(errno);
  return fd;
}

void send_bytes(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    ASSERT_GT(n, 0) << std::strerror(errno);
    data.remove_prefix(static_cast<std::size_t>(n));
  }
}

// Everything the peer sends until it closes (a reset after the data counts as
// the end too: the server closes without reading what it did not need).
std::string receive_all(int fd) {
  std::string bytes;
  std::array<char, 4096> buffer;
  while (true) {
    ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return bytes;
    bytes.append(buffer.data(), static_cast<std::size_t>(n));
  }
}

// Sends one request as a browser would and returns the answer.
std::string ask(std::uint16_t port, std::string_view request) {
  auto fd = connect_to("127.0.0.1", port);
  if (!fd) {
    ADD_FAILURE() << "connect: " << std::strerror(fd.error());
    return "";
  }
  send_bytes(fd->get(), request);
  return receive_all(fd->get());
}

// A client that connects, optionally sends `request`, then resets the
// connection instead of waiting for the answer.
void connect_and_reset(std::uint16_t port, std::string_view request) {
  auto fd = connect_to("127.0.0.1", port);
  ASSERT_TRUE(fd.has_value());
  send_bytes(fd->get(), request);
  linger hard{1, 0};
  ASSERT_EQ(::setsockopt(fd->get(), SOL_SOCKET, SO_LINGER, &hard, sizeof hard), 0);
}

// Serves `listener` on its own thread; join it to know the listener is closed.
std::thread serve_in_background(OAuthCallbackListener listener, const VoiceLog& log, EventSink& sink) {
  auto shared = std::make_shared<OAuthCallbackListener>(std::move(listener));
  return spawn_thread([shared, &log, &sink] { std::move(*shared).serve_one(log, sink); });
}

class OAuthListenerTest : public ::testing::Test {
 protected:
  std::string log_text() const { return read_file(dir_ / "voice.log"); }

  TempDir dir_;
  VoiceLog log_{dir_.path(), nullptr};
};

TEST(OAuthCallbackRequestTarget, IsTheSecondWordOfTheFirstLine) {
  struct Case {
    const char* name;
    std::string request;
    std::string target;
  };
  const Case cases[] = {
      {"path and query", "GET /oauth/callback?code=a%20b&state=x HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n",
       "/oauth/callback?code=a%20b&state=x"},
      {"line feed only", "GET /oauth/callback?code=1 HTTP/1.1\nHost: 127.0.0.1\n\n", "/oauth/callback?code=1"},
      {"two words, carriage return", "GET /oauth/callback?x=1\r\n", "/oauth/callback?x=1"},
      {"no line end at all", "GET /partial?q", "/partial?q"},
      {"runs of spaces and tabs", "  GET \t  /a?b=c \t HTTP/1.1\r\n", "/a?b=c"},
      {"single word", "GET\r\nHost: 127.0.0.1\r\n\r\n", "/"},
      {"single word without line end", "GET", "/"},
      {"second word only on a later line", "GET\r\n/oauth/callback?x=1 HTTP/1.1\r\n", "/"},
      {"blank first line", "\r\nGET /a HTTP/1.1\r\n", "/"},
      {"nothing received", "", "/"},
      {"invalid UTF-8 becomes U+FFFD", "GET /a\xff\xfe?b=\xe3\x81 HTTP/1.1\r\n", "/a\uFFFD\uFFFD?b=\uFFFD"},
      {"raw UTF-8 kept", "GET /コールバック?名=値 HTTP/1.1\r\n", "/コールバック?名=値"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(oauth_callback_request_target(c.request), c.target) << c.name;
  }
}

TEST(OAuthCallbackResponse, IsTheConfirmationPageWithItsLengthInBytes) {
  EXPECT_EQ(oauth_callback_page(), kExpectedPage);
  // The Japanese text counts three bytes per character, so bytes and
  // characters differ.
  ASSERT_EQ(kExpectedPage.size(), 822u);
  EXPECT_EQ(oauth_callback_response(),
            "HTTP/1.1 200 OK\r\n"
            "Content-Type: text/html; charset=utf-8\r\n"
            "Content-Length: 822\r\n"
            "Connection: close\r\n"
            "\r\n" +
                std::string(kExpectedPage));
}

TEST_F(OAuthListenerTest, AnswersOneRequestReportsItsUrlAndCloses) {
  const std::string long_path = "/" + std::string(9000, 'p');
  struct Case {
    const char* name;
    std::string request;
    std::string target;
  };
  const Case cases[] = {
      {"path and query", "GET /oauth/callback?code=abc&state=xyz HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n",
       "/oauth/callback?code=abc&state=xyz"},
      {"line feed only", "GET /oauth/callback?code=lf HTTP/1.1\nHost: 127.0.0.1\n\n", "/oauth/callback?code=lf"},
      {"single word", "GET\r\n\r\n", "/"},
      {"headers beyond 8192 bytes",
       "GET /oauth/callback?code=big HTTP/1.1\r\nX-Padding: " + std::string(20000, 'x') + "\r\n\r\n",
       "/oauth/callback?code=big"},
      // Only the first 8192 bytes are read: the target is cut after 8188 of them.
      {"request line beyond 8192 bytes", "GET " + long_path + " HTTP/1.1\r\n\r\n", long_path.substr(0, 8188)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(dir_ / "voice.log");
    RecordingSink sink;
    auto listener = OAuthCallbackListener::open();
    ASSERT_TRUE(listener.has_value()) << listener.error();
    const std::string address = listener->address();
    std::thread server = serve_in_background(std::move(*listener), log_, sink);

    EXPECT_EQ(ask(port_of(address), c.request), oauth_callback_response());
    server.join();

    const std::vector<EmittedEvent> events = sink.events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].target, "*");
    EXPECT_EQ(events[0].event, "velmora:oauth-callback");
    EXPECT_EQ(events[0].payload, nlohmann::json({{"url", "http://" + address + c.target}}).dump());
    // The query carries tokens: it never reaches the log.
    EXPECT_EQ(log_text(), kLogAnswered);
    // One request only: the listener is gone.
    auto second = connect_to("127.0.0.1", port_of(address));
    EXPECT_FALSE(second.has_value());
    if (!second) {
      EXPECT_EQ(second.error(), ECONNREFUSED);
    }
  }
}

TEST_F(OAuthListenerTest, ListensOnTheLoopbackAddressOnly) {
  auto listener = OAuthCallbackListener::open();
  ASSERT_TRUE(listener.has_value()) << listener.error();
  const std::string address = listener->address();
  EXPECT_TRUE(is_loopback_address(address)) << address;
  EXPECT_EQ(listener->callback_url(), "http://" + address + "/oauth/callback");

  // Another loopback address reaches every socket bound to the wildcard
  // address, but not this one.
  // (A connection that does get through is closed at once, so that it is
  // served as an empty request instead of blocking the listener.)
  {
    auto other = connect_to("127.0.0.2", port_of(address));
    EXPECT_FALSE(other.has_value());
    if (!other) {
      EXPECT_EQ(other.error(), ECONNREFUSED);
    }
  }

  RecordingSink sink;
  std::thread server = serve_in_background(std::move(*listener), log_, sink);
  EXPECT_EQ(ask(port_of(address), "GET /oauth/callback HTTP/1.1\r\n\r\n"), oauth_callback_response());
  server.join();
  EXPECT_EQ(sink.events().size(), 1u);
}

TEST_F(OAuthListenerTest, FailuresAreOnlyLoggedAndCloseTheListener) {
  // The browser's side of each case runs before the listener accepts, so the
  // failure happens at a known step.
  const std::string received = "OAuth callback request received\n";
  const std::string write_failed = received + "OAuth callback server failed: failed to write OAuth callback response: ";
  struct Case {
    const char* name;
    std::string request;
    bool sink_fails;
    std::vector<std::string> logs;  // the whole log, one of these
  };
  const Case cases[] = {
      {"connection reset before any byte",
       "",
       false,
       {"OAuth callback server failed: failed to read OAuth callback: Connection reset by peer (os error 104)\n"}},
      // Which of the two the system reports depends on how far it got with the reset.
      {"browser gone before the answer",
       "GET /oauth/callback?code=gone HTTP/1.1\r\n\r\n",
       false,
       {write_failed + "Connection reset by peer (os error 104)\n", write_failed + "Broken pipe (os error 32)\n"}},
      {"event cannot be delivered",
       "GET /oauth/callback?code=lost HTTP/1.1\r\n\r\n",
       true,
       {received + "OAuth callback server failed: failed to emit OAuth callback: window is gone\n"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(dir_ / "voice.log");
    auto listener = OAuthCallbackListener::open();
    ASSERT_TRUE(listener.has_value()) << listener.error();
    const std::uint16_t port = port_of(listener->address());
    RecordingSink recording;
    FailingSink failing;
    EventSink& sink = c.sink_fails ? static_cast<EventSink&>(failing) : recording;

    std::optional<std::string> answer;
    if (c.sink_fails) {
      std::thread server = serve_in_background(std::move(*listener), log_, sink);
      answer = ask(port, c.request);
      server.join();
    } else {
      connect_and_reset(port, c.request);
      std::move(*listener).serve_one(log_, sink);
    }

    const std::string log = log_text();
    EXPECT_NE(std::ranges::find(c.logs, log), c.logs.end()) << log;
    EXPECT_TRUE(recording.events().empty());
    // The browser still got its page when only the event failed.
    if (answer) {
      EXPECT_EQ(*answer, oauth_callback_response());
    }
    EXPECT_FALSE(connect_to("127.0.0.1", port).has_value());
  }
}

TEST(OAuthCallbackListenerOpen, ReportsWhyTheListenerCouldNotStart) {
  // With no descriptor left the socket cannot be created.
  int lowest_free = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(lowest_free, 0);
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  rlimit exhausted = saved;
  exhausted.rlim_cur = static_cast<rlim_t>(lowest_free);
  ::close(lowest_free);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &exhausted), 0);
  auto listener = OAuthCallbackListener::open();
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);

  ASSERT_FALSE(listener.has_value());
  EXPECT_EQ(listener.error(), "failed to start OAuth callback server: Too many open files (os error 24)");
}

TEST(StartOAuthCallbackServer, LogsTheUrlAndServesOnItsOwnThread) {
  // The listener thread is detached and may outlive this test: what it uses
  // lives as long as the process (and is shared by repeated runs).
  static TempDir dir;
  static RecordingSink sink;
  VoiceLog log(dir.path(), nullptr);
  const std::size_t events_before = sink.events().size();

  auto url = start_oauth_callback_server(log, sink);
  ASSERT_TRUE(url.has_value()) << url.error();
  constexpr std::string_view kScheme = "http://", kPath = "/oauth/callback";
  ASSERT_TRUE(url->starts_with(kScheme) && url->ends_with(kPath)) << *url;
  const std::string address = url->substr(kScheme.size(), url->size() - kScheme.size() - kPath.size());
  ASSERT_TRUE(is_loopback_address(address)) << *url;
  EXPECT_TRUE(read_file(dir / "voice.log").ends_with("OAuth callback server listening on " + *url + "\n"));

  // The command has returned; the listener answers on its own.
  EXPECT_EQ(ask(port_of(address), "GET /oauth/callback?access_token=t0ken HTTP/1.1\r\n\r\n"),
            oauth_callback_response());
  ASSERT_TRUE(sink.wait_for(events_before + 1));
  EXPECT_EQ(sink.events().back().payload, R"({"url":")" + *url + R"(?access_token=t0ken"})");
  EXPECT_EQ(read_file(dir / "voice.log").find("t0ken"), std::string::npos);
}

}  // namespace
}  // namespace velmora
