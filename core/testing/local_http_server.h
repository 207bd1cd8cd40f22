#pragma once
// A small HTTP/1.1 server for tests. It listens on 127.0.0.1 on a port chosen
// by the system, answers one connection at a time on its own thread with
// scripted responses, records every request, and stops when destroyed.
//
// Each connection carries one request: every answer says "Connection: close".
// Request bodies are read by their Content-Length; "Expect: 100-continue" is
// answered. Chunked request bodies are not supported.

#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace velmora::testing {

struct RecordedRequest {
  std::string method;
  std::string target;                                        // as in the request line: path and query
  std::string path;                                          // target without the query
  std::string query;                                         // text after '?', without it; empty when none
  std::vector<std::pair<std::string, std::string>> headers;  // names as sent
  std::string body;

  // The first header of that name (ASCII case-insensitive), if any.
  [[nodiscard]] std::optional<std::string> header(std::string_view name) const;
};

struct ScriptedResponse {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;  // Content-Length is added unless given
  std::string body;
  // Closes the connection after reading the request without answering, so the
  // client sees a transport failure.
  bool drop_connection = false;
};

class LocalHttpServer {
 public:
  using Handler = std::function<ScriptedResponse(const RecordedRequest&)>;

  // Answers from the queue filled by `enqueue`; once it is empty, from the
  // handler if one is set, otherwise with 500 "no scripted response".
  LocalHttpServer();
  explicit LocalHttpServer(Handler handler);
  ~LocalHttpServer();
  LocalHttpServer(const LocalHttpServer&) = delete;
  LocalHttpServer& operator=(const LocalHttpServer&) = delete;

  // Adds a response to be served, in order, to the next requests.
  void enqueue(ScriptedResponse response);
  void set_handler(Handler handler);

  [[nodiscard]] std::uint16_t port() const { return port_; }
  // "http://127.0.0.1:{port}"
  [[nodiscard]] std::string base_url() const;
  // base_url() followed by `path_and_query`, which should start with "/".
  [[nodiscard]] std::string url(std::string_view path_and_query) const;

  // Copies of the requests received so far, in order. A request is recorded
  // before its answer is written, so a client that has its response sees it.
  [[nodiscard]] std::vector<RecordedRequest> requests() const;

 private:
  void run();
  void serve_connection(int fd);
  ScriptedResponse respond(const RecordedRequest& request);

  int listen_fd_ = -1;
  int wake_read_fd_ = -1;
  int wake_write_fd_ = -1;
  std::uint16_t port_ = 0;

  mutable std::mutex mutex_;
  std::deque<ScriptedResponse> queue_;
  Handler handler_;
  std::vector<RecordedRequest> requests_;

  std::thread thread_;
};

// A loopback port that is bound but never listens, so connecting to it is
// refused; the port stays reserved while the object lives.
class RefusingPort {
 public:
  RefusingPort();
  ~RefusingPort();
  RefusingPort(const RefusingPort&) = delete;
  RefusingPort& operator=(const RefusingPort&) = delete;

  [[nodiscard]] std::uint16_t port() const { return port_; }
  // "http://127.0.0.1:{port}"
  [[nodiscard]] std::string base_url() const;

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
};

}  // namespace velmora::testing
