/*
 * Runs a loopback HTTP/1.1 test server on one background thread: the constructor binds a
 * system-chosen port, listens and starts `run`, which accepts connections one after another and
 * hands each to `serve_connection`. That method reads one request head and a Content-Length body,
 * records the request, picks an answer through `respond`, and writes it with "Connection: close".
 * A pipe shared by every wait is the stop signal: the destructor writes one byte to it, which ends
 * the accept wait and any read wait in progress. The request log, response queue and handler are
 * shared with test threads under one mutex.
 */
#include "core/testing/local_http_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <stdexcept>

namespace velmora::testing {

namespace {

// Cap on a request head that still lacks its blank line (1 MiB); past it the connection is closed
// without an answer.
constexpr std::size_t kMaxHeaderBytes = 1 << 20;

// Folds only the ASCII capitals A to Z, with no locale, so header names otherwise compare byte for
// byte.
char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool equals_ignore_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}

std::string_view trim_spaces(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// A linear scan that returns the first match, so a repeated header yields its first value.
std::optional<std::string> find_header(const std::vector<std::pair<std::string, std::string>>& headers,
                                       std::string_view name) {
  for (const auto& [key, value] : headers) {
    if (equals_ignore_case(key, name)) return value;
  }
  return std::nullopt;
}

// Reason phrases for the status line; any other code, such as 418, is sent as "418 Scripted".
std::string_view reason(int status) {
  // clang-format off
  switch (status) {
    case 200: return "OK";
    case 201: return "Created";
    case 204: return "No Content";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    default: return "Scripted";
  }
  // clang-format on
}

// Appends the text for the current errno, so callers must keep errno from the failing call until
// this point.
[[noreturn]] void fail(const char* what) { throw std::runtime_error(std::string(what) + ": " + std::strerror(errno)); }

// Outcome of waiting on a connection: data is readable, the server is
// stopping, or the wait failed.
enum class Wait { readable, stopping, failed };

// Blocks with no timeout until `fd` or the wake pipe has an event. The wake pipe is checked first,
// so a stop wins even when data is also waiting. Any event counts, hang-up or error included; the
// caller's next recv then returns 0 or fails and the caller gives up.
Wait wait_readable(int fd, int wake_fd) {
  pollfd fds[2] = {{fd, POLLIN, 0}, {wake_fd, POLLIN, 0}};
  while (true) {
    int n = ::poll(fds, 2, -1);
    // A signal that interrupts poll is retried rather than reported as a failure.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Wait::failed;
    if (fds[1].revents != 0) return Wait::stopping;
    if (fds[0].revents != 0) return Wait::readable;
  }
}

// send may take only part of the data, so the loop advances past what was taken until nothing is
// left; MSG_NOSIGNAL makes a departed peer fail the call instead of raising SIGPIPE.
bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    // A zero-byte send also counts as failure, which keeps the loop from spinning.
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// A TCP socket bound to 127.0.0.1 on a port chosen by the system.
int bind_loopback(std::uint16_t& port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) fail("socket");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 asks the system for a free port; getsockname below reads back the number it chose.
  address.sin_port = 0;
  socklen_t length = sizeof address;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    // close may change errno, so the bind or getsockname error is saved and restored for `fail` to
    // report.
    int saved = errno;
    ::close(fd);
    errno = saved;
    fail("binding a loopback socket");
  }
  port = ntohs(address.sin_port);
  return fd;
}

}  // namespace

// Binding without listening keeps the port taken, so no other socket gets it, while connections to
// it are refused.
RefusingPort::RefusingPort() { fd_ = bind_loopback(port_); }

RefusingPort::~RefusingPort() { ::close(fd_); }

std::string RefusingPort::base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }

std::optional<std::string> RecordedRequest::header(std::string_view name) const { return find_header(headers, name); }

LocalHttpServer::LocalHttpServer() : LocalHttpServer(Handler{}) {}

LocalHttpServer::LocalHttpServer(Handler handler) : handler_(std::move(handler)) {
  listen_fd_ = bind_loopback(port_);
  // Backlog of 16 pending connections, which wait in the kernel while the single thread serves
  // another.
  if (::listen(listen_fd_, 16) != 0) {
    int saved = errno;
    ::close(listen_fd_);
    errno = saved;
    fail("listen");
  }
  // Nothing ever reads this pipe, so once the destructor writes its byte it stays readable and
  // every later wait reports stopping.
  int wake[2];
  if (::pipe2(wake, O_CLOEXEC) != 0) {
    ::close(listen_fd_);
    fail("pipe");
  }
  wake_read_fd_ = wake[0];
  wake_write_fd_ = wake[1];
  // The thread starts last, after every descriptor it uses has been set.
  thread_ = std::thread([this] { run(); });
}

LocalHttpServer::~LocalHttpServer() {
  // Retries only on EINTR; the byte reaches the pipe before join, so join does not wait on an idle
  // accept.
  char byte = 'x';
  while (::write(wake_write_fd_, &byte, 1) < 0 && errno == EINTR) {
  }
  // Descriptors are closed only after the thread has ended, so it never polls or accepts on a
  // closed descriptor.
  if (thread_.joinable()) thread_.join();
  ::close(listen_fd_);
  ::close(wake_read_fd_);
  ::close(wake_write_fd_);
}

void LocalHttpServer::enqueue(ScriptedResponse response) {
  std::lock_guard lock(mutex_);
  queue_.push_back(std::move(response));
}

void LocalHttpServer::set_handler(Handler handler) {
  std::lock_guard lock(mutex_);
  handler_ = std::move(handler);
}

std::string LocalHttpServer::base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }

std::string LocalHttpServer::url(std::string_view path_and_query) const { return base_url().append(path_and_query); }

std::vector<RecordedRequest> LocalHttpServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

void LocalHttpServer::run() {
  while (true) {
    if (wait_readable(listen_fd_, wake_read_fd_) != Wait::readable) return;
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    // A failed accept just returns to waiting for the next connection.
    if (fd < 0) continue;
    try {
      serve_connection(fd);
    } catch (...) {
      // A broken exchange only affects its own connection.
    }
    ::close(fd);
  }
}

// Records the request first, then answers from the queue front if there is one, otherwise from a
// copy of the handler taken under the lock. The handler runs after the lock is released, so it may
// call `enqueue`, `set_handler` or `requests` without deadlocking on the non-recursive mutex.
ScriptedResponse LocalHttpServer::respond(const RecordedRequest& request) {
  Handler handler;
  {
    std::lock_guard lock(mutex_);
    requests_.push_back(request);
    if (!queue_.empty()) {
      ScriptedResponse next = std::move(queue_.front());
      queue_.pop_front();
      return next;
    }
    handler = handler_;
  }
  // An empty handler, as the default constructor leaves, gives a 500 whose body names the cause,
  // so a test sees an unscripted request as an answer instead of a hang.
  if (!handler) return {.status = 500, .headers = {}, .body = "no scripted response"};
  try {
    return handler(request);
  } catch (const std::exception& e) {
    return {.status = 500, .headers = {}, .body = std::string("handler failed: ") + e.what()};
  }
}

void LocalHttpServer::serve_connection(int fd) {
  std::string buffer;
  char chunk[16384];
  // Waits, then appends one recv of at most 16 KiB to `buffer`; false on stop, peer close or
  // error, after which the caller drops the connection.
  auto read_more = [&]() -> bool {
    if (wait_readable(fd, wake_read_fd_) != Wait::readable) return false;
    ssize_t n;
    do {
      n = ::recv(fd, chunk, sizeof chunk, 0);
    } while (n < 0 && errno == EINTR);
    if (n <= 0) return false;
    buffer.append(chunk, static_cast<std::size_t>(n));
    return true;
  };

  std::size_t header_end;
  // Reads until the CRLF CRLF that ends the head; a head with bare LF line ends is never
  // recognized and is read until the cap or close.
  while ((header_end = buffer.find("\r\n\r\n")) == std::string::npos) {
    if (buffer.size() > kMaxHeaderBytes || !read_more()) return;
  }

  RecordedRequest request;
  std::string_view head(buffer.data(), header_end);
  std::size_t line_end = head.find("\r\n");
  std::string_view request_line = head.substr(0, line_end);
  std::size_t first_space = request_line.find(' ');
  std::size_t last_space = request_line.rfind(' ');
  // The request line needs two distinct spaces, around the target; "GET /" has one, so both finds
  // return the same index and it is answered 400.
  if (first_space == std::string_view::npos || last_space <= first_space) {
    write_all(fd, "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    return;
  }
  request.method = request_line.substr(0, first_space);
  // Example: "GET /a?b=1 HTTP/1.1" gives method "GET", target "/a?b=1", path "/a" and query "b=1".
  request.target = request_line.substr(first_space + 1, last_space - first_space - 1);
  std::size_t question = request.target.find('?');
  request.path = request.target.substr(0, question);
  if (question != std::string::npos) request.query = request.target.substr(question + 1);

  // A head holding only the request line contains no CRLF, so it has no header lines.
  std::string_view rest = line_end == std::string_view::npos ? std::string_view{} : head.substr(line_end + 2);
  while (!rest.empty()) {
    std::size_t end = rest.find("\r\n");
    std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 2);
    std::size_t colon = line.find(':');
    // Lines without a colon are skipped; only the first colon splits, so "Host: x:80" gives the
    // value "x:80".
    if (colon == std::string_view::npos) continue;
    request.headers.emplace_back(std::string(trim_spaces(line.substr(0, colon))),
                                 std::string(trim_spaces(line.substr(colon + 1))));
  }

  std::size_t content_length = 0;
  if (auto value = request.header("Content-Length")) {
    try {
      // A missing header means no body; a non-numeric value makes stoul throw and is answered 400.
      content_length = std::stoul(*value);
    } catch (...) {
      write_all(fd, "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
      return;
    }
  }
  if (auto expect = request.header("Expect"); expect && equals_ignore_case(*expect, "100-continue")) {
    // The interim answer goes out before the body is read, because such a client waits for it
    // before sending the body.
    if (!write_all(fd, "HTTP/1.1 100 Continue\r\n\r\n")) return;
  }
  // Drops the head and its blank line; bytes already read past them are the start of the body.
  buffer.erase(0, header_end + 4);
  while (buffer.size() < content_length) {
    if (!read_more()) return;
  }
  // Bytes beyond Content-Length are discarded, since each connection carries one request.
  request.body = buffer.substr(0, content_length);

  ScriptedResponse response = respond(request);
  // Closing without writing makes the client see the connection end with no response.
  if (response.drop_connection) return;

  std::string out = "HTTP/1.1 " + std::to_string(response.status) + " ";
  out.append(reason(response.status)).append("\r\n");
  // 1xx, 204 and 304 answers carry no body, so neither the body nor an added Content-Length is
  // sent for them.
  bool bodyless = response.status < 200 || response.status == 204 || response.status == 304;
  for (const auto& [name, value] : response.headers) out.append(name).append(": ").append(value).append("\r\n");
  if (!bodyless && !find_header(response.headers, "Content-Length")) {
    out.append("Content-Length: ").append(std::to_string(response.body.size())).append("\r\n");
  }
  out.append("Connection: close\r\n\r\n");
  // A HEAD answer keeps the Content-Length of the body but leaves the body out.
  if (!bodyless && request.method != "HEAD") out.append(response.body);
  // Half-closing after a complete write sends end-of-stream, so a client reading to the end
  // finishes before `run` closes the socket.
  if (write_all(fd, out)) ::shutdown(fd, SHUT_WR);
}

}  // namespace velmora::testing
