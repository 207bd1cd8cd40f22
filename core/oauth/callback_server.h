#pragma once
// The one-shot OAuth callback listener. Sign-in and account connections run in
// the system browser; their final redirect comes back to a listener on
// 127.0.0.1, which answers the browser with a short Japanese confirmation page
// and hands the full callback URL (query included) to the page as the event
// "velmora:oauth-callback" with {"url": ...}.
//
// Each listener serves exactly one connection: it reads the request once, at
// most 8192 bytes, answers, reports, and closes. Method, path and query are
// not checked; the page decides which URLs it accepts. The query carries
// tokens, so it never goes to the voice log.

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include "core/log/voice_log.h"
#include "core/oauth/callback_request.h"
#include "core/process/child_process.h"
#include "core/runtime/events.h"

namespace velmora {

// The most bytes read from the browser's request; the rest is never read.
inline constexpr std::size_t kOAuthCallbackReadLimit = 8192;

// The confirmation page sent to the browser (UTF-8 HTML).
[[nodiscard]] std::string_view oauth_callback_page();

// The whole HTTP response: status line, headers with the page's length in
// bytes, and the page.
[[nodiscard]] std::string oauth_callback_response();

// A TCP listener bound to 127.0.0.1 on a port the system chose, not yet
// serving. Move-only; closing it refuses further connections.
class OAuthCallbackListener {
 public:
  // Opens the listener. Errors: "failed to start OAuth callback server:
  // {cause}", "failed to read OAuth callback address: {cause}" (the socket is
  // closed then).
  [[nodiscard]] static std::expected<OAuthCallbackListener, std::string> open();

  // "127.0.0.1:{port}".
  [[nodiscard]] const std::string& address() const { return address_; }
  // "http://127.0.0.1:{port}/oauth/callback".
  [[nodiscard]] std::string callback_url() const;

  // Serves one connection and closes the listener: waits without limit for a
  // connection, reads once, answers with the confirmation page, then emits
  // "velmora:oauth-callback" to every listener of `events`. Blocks until done.
  // Logs "OAuth callback request received" and "OAuth callback emitted to app
  // window"; every failure is only logged, as "OAuth callback server failed:
  // {message}", and no event is sent after a failed read or write.
  void serve_one(const VoiceLog& log, EventSink& events) &&;

 private:
  OAuthCallbackListener(UniqueFd socket, std::string address)
      : socket_(std::move(socket)), address_(std::move(address)) {}

  UniqueFd socket_;
  std::string address_;
};

// `start_oauth_callback_server`: opens a listener, logs "OAuth callback server
// listening on {callback URL}", serves it on a detached thread and returns the
// callback URL. `events` must live as long as the process (the thread may wait
// until the application ends). Errors are those of OAuthCallbackListener::open.
[[nodiscard]] std::expected<std::string, std::string> start_oauth_callback_server(const VoiceLog& log,
                                                                                  EventSink& events);

}  // namespace velmora
