/*
 * Runs a one-shot HTTP listener on the loopback interface to receive a browser's OAuth redirect.
 * OAuthCallbackListener::open binds a port the kernel chooses and records the resulting address.
 * start_oauth_callback_server logs the callback URL and hands the listener to a detached thread
 * that calls serve_one once. serve accepts one connection, reads once, answers with a fixed HTML
 * page, shuts down writing, and emits the full callback URL as an event. Failures on that thread
 * only reach the voice log.
 */
#include "core/oauth/callback_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <exception>
#include <memory>

#include <nlohmann/json.hpp>

#include "core/runtime/thread.h"

namespace velmora {

namespace {

constexpr std::string_view kPage =
    "<!DOCTYPE html>\n"
    "<html lang=\"ja\">\n"
    "<head>\n"
    "<meta charset=\"utf-8\">\n"
    "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
    "<title>Velmora OAuth</title>\n"
    "<style>\n"
    "body { margin: 0; min-height: 100vh; display: grid; place-items: center; "
    "font-family: -apple-system, BlinkMacSystemFont, \"Segoe UI\", sans-serif; color: #1f2933; "
    "background: #f6f8fb; }\n"
    "main { width: min(480px, calc(100vw - 40px)); padding: 28px; border: 1px solid #dbe3eb; "
    "border-radius: 8px; background: #ffffff; box-shadow: 0 12px 30px rgba(31, 41, 55, 0.08); }\n"
    "h1 { margin: 0 0 8px; font-size: 20px; }\n"
    "p { margin: 0; color: #52606d; line-height: 1.7; }\n"
    "</style>\n"
    "</head>\n"
    "<body>\n"
    "<main>\n"
    "<h1>連携を受け取りました</h1>\n"
    "<p>Velmora に戻って連携を保存しています。このタブは閉じて大丈夫です。</p>\n"
    "</main>\n"
    "</body>\n"
    "</html>\n";

constexpr std::string_view kLogPrefix = "OAuth callback server failed: ";

std::string with_cause(std::string_view context, std::string_view cause) {
  std::string message(context);
  message.append(": ").append(cause);
  return message;
}

// Must be called straight after the failing call, before anything else can overwrite errno.
std::string errno_text(std::string_view context) { return with_cause(context, os_error_text(errno)); }

// Sends all of `data` on a connected socket. MSG_NOSIGNAL: a browser that hung
// up must give an error here, not SIGPIPE for the whole application.
std::expected<void, std::string> send_all(int fd, std::string_view data) {
  std::size_t sent = 0;
  while (sent < data.size()) {
    // send may write less than asked, so the loop advances by n until everything is out; EINTR
    // retries without advancing.
    ssize_t n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(os_error_text(errno));
    }
    sent += static_cast<std::size_t>(n);
  }
  return {};
}

// The part of the listener thread that can fail; the caller logs the failure.
std::expected<void, std::string> serve(int listener, const std::string& address, const VoiceLog& log,
                                       EventSink& events) {
  UniqueFd connection;
  // Loops until one connection is accepted, retrying only EINTR and ECONNABORTED.
  while (!connection) {
    int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd >= 0) {
      connection = UniqueFd(fd);
    } else if (errno != EINTR && errno != ECONNABORTED) {
      // An aborted connection never became a request; keep waiting for one.
      return std::unexpected(errno_text("failed to accept OAuth callback"));
    }
  }

  // A single recv fills at most kOAuthCallbackReadLimit bytes, and only what that one read returns
  // is parsed. A zero-byte read gives an empty request, so the target is `/`.
  std::array<char, kOAuthCallbackReadLimit> buffer;
  ssize_t received;
  do {
    received = ::recv(connection.get(), buffer.data(), buffer.size(), 0);
  } while (received < 0 && errno == EINTR);
  if (received < 0) return std::unexpected(errno_text("failed to read OAuth callback"));

  const std::string_view request(buffer.data(), static_cast<std::size_t>(received));
  // Built from the listener's own address plus the received target, so the path and query the
  // browser requested reach the app as sent.
  std::string url = "http://" + address + oauth_callback_request_target(request);
  log.append("OAuth callback request received");

  // The page goes out before the event is emitted, so the browser gets its answer even when
  // emitting fails.
  if (auto written = send_all(connection.get(), oauth_callback_response()); !written) {
    return std::unexpected(with_cause("failed to write OAuth callback response", written.error()));
  }
  // The whole answer is out: let the browser see its end now.
  ::shutdown(connection.get(), SHUT_WR);

  nlohmann::ordered_json payload = nlohmann::ordered_json::object();
  payload["url"] = std::move(url);
  if (auto emitted = events.emit_all(events::kOAuthCallback, payload); !emitted) {
    return std::unexpected(with_cause("failed to emit OAuth callback", emitted.error()));
  }
  log.append("OAuth callback emitted to app window");
  return {};
}

}  // namespace

std::string_view oauth_callback_page() { return kPage; }

// Content-Length is the page's length in bytes, not characters, which matters because the page
// holds multi-byte UTF-8 text.
std::string oauth_callback_response() {
  std::string response =
      "HTTP/1.1 200 OK\r\n"
      "Content-Type: text/html; charset=utf-8\r\n"
      "Content-Length: " +
      std::to_string(kPage.size()) +
      "\r\n"
      "Connection: close\r\n"
      "\r\n";
  response.append(kPage);
  return response;
}

std::expected<OAuthCallbackListener, std::string> OAuthCallbackListener::open() {
  constexpr std::string_view kStartFailed = "failed to start OAuth callback server";
  // SOCK_CLOEXEC keeps the listening socket out of any child process started by exec.
  UniqueFd socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!socket) return std::unexpected(errno_text(kStartFailed));

  sockaddr_in bound{};
  bound.sin_family = AF_INET;
  // Bound to loopback only and to port 0, so the kernel picks a free port and only local processes
  // can connect.
  bound.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bound.sin_port = 0;
  if (::bind(socket.get(), reinterpret_cast<const sockaddr*>(&bound), sizeof bound) != 0 ||
      ::listen(socket.get(), SOMAXCONN) != 0) {
    return std::unexpected(errno_text(kStartFailed));
  }

  sockaddr_in local{};
  socklen_t length = sizeof local;
  // The chosen port is only known after bind, so it is read back here.
  if (::getsockname(socket.get(), reinterpret_cast<sockaddr*>(&local), &length) != 0) {
    return std::unexpected(errno_text("failed to read OAuth callback address"));
  }
  std::array<char, INET_ADDRSTRLEN> host{};
  ::inet_ntop(AF_INET, &local.sin_addr, host.data(), host.size());
  std::string address = std::string(host.data()) + ":" + std::to_string(ntohs(local.sin_port));
  return OAuthCallbackListener(std::move(socket), std::move(address));
}

// Only this URL is handed out, but serve does not check the path and forwards whatever target
// arrives.
std::string OAuthCallbackListener::callback_url() const { return "http://" + address_ + "/oauth/callback"; }

void OAuthCallbackListener::serve_one(const VoiceLog& log, EventSink& events) && {
  // Closed on every way out, so a second connection is refused.
  UniqueFd listener = std::move(socket_);
  // The catch stops an exception from leaving the detached thread, so any failure ends as one
  // voice-log line starting with kLogPrefix.
  try {
    if (auto served = serve(listener.get(), address_, log, events); !served) {
      log.append(std::string(kLogPrefix) + served.error());
    }
  } catch (const std::exception& e) {
    log.append(std::string(kLogPrefix) + e.what());
  }
}

std::expected<std::string, std::string> start_oauth_callback_server(const VoiceLog& log, EventSink& events) {
  auto listener = OAuthCallbackListener::open();
  if (!listener) return std::unexpected(std::move(listener.error()));
  std::string url = listener->callback_url();
  log.append("OAuth callback server listening on " + url);
  // std::function needs a copyable body; the listener itself is move-only.
  auto shared = std::make_shared<OAuthCallbackListener>(std::move(*listener));
  // The lambda copies log but captures events by reference, so the sink must outlive the thread.
  spawn_detached([shared, log, &events] { std::move(*shared).serve_one(log, events); });
  // Returns as soon as the thread is started. The socket is already listening, so a browser sent
  // to this URL right away can still connect.
  return url;
}

}  // namespace velmora
