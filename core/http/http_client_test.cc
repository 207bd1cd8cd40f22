/*
 * Exercises the HTTP client against LocalHttpServer, a loopback server that answers with queued or
 * computed ScriptedResponses and records every request it receives. Each test builds its own
 * server, sends through send, then checks the returned Response and the recorded requests. The
 * HttpClientTest fixture sets no_proxy for the duration of each test, and pure helpers
 * (status_text, Response::text, form_urlencode, with_query) are tested without a server.
 */
#include "core/http/http_client.h"

#include <gtest/gtest.h>

#include <future>
#include <string>

#include "core/testing/local_http_server.h"
#include "core/testing/test_support.h"

namespace velmora::http {
namespace {

using velmora::testing::LocalHttpServer;
using velmora::testing::RecordedRequest;
using velmora::testing::RefusingPort;
using velmora::testing::ScopedEnv;
using velmora::testing::ScriptedResponse;

// Keeps a proxy configured on the machine away from the loopback server.
class HttpClientTest : public ::testing::Test {
 protected:
  // Both spellings are set because either may be read. "*" makes every host bypass any proxy, and
  // ScopedEnv restores the old values when the test ends.
  ScopedEnv no_proxy_{"no_proxy", "*"};
  ScopedEnv no_proxy_upper_{"NO_PROXY", "*"};
};

// Relies on Request's defaults: method GET, no headers and a 30-second limit.
Request get(std::string url) {
  Request request;
  request.url = std::move(url);
  return request;
}

TEST(StatusText, CodeAndReasonPhrase) {
  // Includes codes that sit inside the known ranges but have no case (299, 419, 509), which must
  // fall to the placeholder just like 999.
  const std::pair<long, const char*> cases[] = {
      {100, "100 Continue"},
      {103, "103 Early Hints"},
      {200, "200 OK"},
      {203, "203 Non-Authoritative Information"},
      {208, "208 Already Reported"},
      {226, "226 IM Used"},
      {301, "301 Moved Permanently"},
      {306, "306 <unknown status code>"},
      {308, "308 Permanent Redirect"},
      {401, "401 Unauthorized"},
      {407, "407 Proxy Authentication Required"},
      {413, "413 Payload Too Large"},
      {418, "418 I'm a teapot"},
      {421, "421 Misdirected Request"},
      {422, "422 Unprocessable Entity"},
      {425, "425 Too Early"},
      {428, "428 Precondition Required"},
      {429, "429 Too Many Requests"},
      {431, "431 Request Header Fields Too Large"},
      {451, "451 Unavailable For Legal Reasons"},
      {500, "500 Internal Server Error"},
      {505, "505 HTTP Version Not Supported"},
      {508, "508 Loop Detected"},
      {510, "510 Not Extended"},
      {511, "511 Network Authentication Required"},
      {299, "299 <unknown status code>"},
      {419, "419 <unknown status code>"},
      {509, "509 <unknown status code>"},
      {999, "999 <unknown status code>"},
  };
  for (const auto& [status, expected] : cases) {
    EXPECT_EQ(status_text(status), expected) << "status " << status;
  }
}

TEST_F(HttpClientTest, GetReturnsStatusHeadersAndBodyAndSendsHeaders) {
  LocalHttpServer server;
  // Queued responses are served one per incoming request, in order.
  server.enqueue({.status = 200, .headers = {{"X-Reply", "yes"}}, .body = "hello"});

  auto response = send({.method = "GET",
                        .url = server.url("/items?limit=3"),
                        .headers = {{"Authorization", "Bearer t0k"}},
                        .body = {},
                        .timeout = std::chrono::seconds(10)});

  ASSERT_TRUE(response.has_value()) << response.error();
  EXPECT_EQ(response->status, 200);
  EXPECT_EQ(response->body, "hello");
  // The lower-case lookup checks case-insensitive matching against the "X-Reply" name as sent.
  EXPECT_EQ(response->header("x-reply"), "yes");
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  // The server records path and query separately, which shows the query string went out untouched.
  EXPECT_EQ(requests[0].path, "/items");
  EXPECT_EQ(requests[0].query, "limit=3");
  EXPECT_EQ(requests[0].header("authorization"), "Bearer t0k");
  EXPECT_EQ(requests[0].body, "");
}

TEST_F(HttpClientTest, BodiesAreSentWhole) {
  // A large body would make libcurl wait for "100 Continue" first; it must go
  // out at once with its length.
  const std::string large(2 << 20, 'x');
  const std::pair<const char*, std::string> cases[] = {
      {"POST", R"({"a":1})"}, {"POST", large}, {"PATCH", "patched"}, {"PUT", ""}, {"DELETE", ""}};
  for (const auto& [method, body] : cases) {
    LocalHttpServer server;
    server.enqueue({.status = 201, .headers = {}, .body = "made"});
    auto response = send({.method = method,
                          .url = server.url("/things"),
                          .headers = {{"Content-Type", "application/json"}},
                          .body = body,
                          .timeout = std::chrono::seconds(10)});
    ASSERT_TRUE(response.has_value()) << method << ": " << response.error();
    EXPECT_EQ(response->status, 201) << method;
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u) << method;
    EXPECT_EQ(requests[0].method, method);
    EXPECT_EQ(requests[0].body, body) << method;
    EXPECT_EQ(requests[0].header("Content-Length"), std::to_string(body.size())) << method;
    // The header is absent because send adds an empty "Expect:" to suppress it.
    EXPECT_EQ(requests[0].header("Expect"), std::nullopt) << method;
  }
}

TEST_F(HttpClientTest, ErrorStatusesAndRedirectsAreResponses) {
  LocalHttpServer server;
  server.enqueue({.status = 503, .headers = {}, .body = "busy"});
  // The 302 is not followed by default, so only two requests reach the server in total.
  server.enqueue({.status = 302, .headers = {{"Location", "/elsewhere"}}, .body = ""});

  auto unavailable = send(get(server.url("/a")));
  ASSERT_TRUE(unavailable.has_value()) << unavailable.error();
  EXPECT_EQ(unavailable->status, 503);
  EXPECT_EQ(unavailable->body, "busy");

  auto redirect = send(get(server.url("/b")));
  ASSERT_TRUE(redirect.has_value()) << redirect.error();
  EXPECT_EQ(redirect->status, 302);
  EXPECT_EQ(server.requests().size(), 2u);
}

TEST_F(HttpClientTest, FollowsRedirectsOnlyWhenAsked) {
  LocalHttpServer server;
  server.enqueue({.status = 307, .headers = {{"Location", "/final"}}, .body = ""});
  // The second queued response answers the request made to the Location target.
  server.enqueue({.status = 200, .headers = {}, .body = "arrived"});

  Request request = get(server.url("/start"));
  request.follow_redirects = true;
  auto response = send(request);

  ASSERT_TRUE(response.has_value()) << response.error();
  EXPECT_EQ(response->status, 200);
  EXPECT_EQ(response->body, "arrived");
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].path, "/final");
}

TEST_F(HttpClientTest, TransportFailuresAreErrors) {
  RefusingPort refusing;
  LocalHttpServer dropping;
  // The server accepts the request and then closes the connection without answering.
  dropping.enqueue({.status = 200, .headers = {}, .body = {}, .drop_connection = true});

  const std::pair<const char*, std::string> cases[] = {
      {"connection refused", refusing.base_url() + "/x"},
      {"connection dropped", dropping.url("/x")},
      {"not an http address", "file:///etc/hostname"},
      {"malformed address", "http://[::1"},
  };
  // Only a non-empty message is required, since libcurl's wording differs by failure and platform.
  for (const auto& [name, url] : cases) {
    auto response = send(get(url));
    ASSERT_FALSE(response.has_value()) << name;
    EXPECT_FALSE(response.error().empty()) << name;
  }
}

TEST_F(HttpClientTest, HeadersThatWouldSplitTheRequestAreRefused) {
  LocalHttpServer server;
  const std::pair<std::string, std::string> cases[] = {
      {"Authorization", "Bearer k\r\nX-Injected: 1"},
      {"Authorization", "Bearer k\nX-Injected: 1"},
      {"Authorization", std::string("Bearer k\0rest", 13)},
      {"X-Bad\r\nX-Injected", "1"},
      {"X-Colon:", "1"},
      {"", "1"},
  };
  for (const auto& [name, value] : cases) {
    Request request = get(server.url("/h"));
    request.headers = {{name, value}};
    auto response = send(request);
    ASSERT_FALSE(response.has_value()) << ::testing::PrintToString(name) << ": " << ::testing::PrintToString(value);
    EXPECT_EQ(response.error(), "invalid HTTP header: " + name);
  }
  // Every refusal happens before a handle connects, so the server saw no request at all.
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(HttpClientTest, WholeRequestTimeLimitEndsASlowAnswer) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  // The handler blocks until the test releases it, so the reply always arrives after the 200 ms
  // limit.
  LocalHttpServer server([released](const RecordedRequest&) {
    released.wait();
    return ScriptedResponse{.status = 200, .headers = {}, .body = "late"};
  });

  Request request = get(server.url("/slow"));
  request.timeout = std::chrono::milliseconds(200);
  auto response = send(request);
  // Released only after send has returned, which lets the server thread finish its handler and
  // shut down.
  release.set_value();

  ASSERT_FALSE(response.has_value());
  // The check relies on libcurl's time-out message containing "timed out".
  EXPECT_NE(response.error().find("timed out"), std::string::npos) << response.error();
}

TEST(ResponseText, InvalidUtf8BecomesReplacementCharacter) {
  const std::pair<std::string, std::string> cases[] = {
      {"plain", "plain"},
      {"日本語", "日本語"},
      {"a\xFF"
       "b",
       "a\xEF\xBF\xBD"
       "b"},
      {"\xE3\x81", "\xEF\xBF\xBD\xEF\xBF\xBD"},                  // cut-off sequence
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},                  // overlong
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
  };
  for (const auto& [body, expected] : cases) {
    Response response{.status = 200, .headers = {}, .body = body};
    EXPECT_EQ(response.text(), expected) << "body " << ::testing::PrintToString(body);
  }
}

TEST(FormEncoding, KeysAndValues) {
  EXPECT_EQ(form_urlencode("aZ09*-._"), "aZ09*-._");
  EXPECT_EQ(form_urlencode("a b&c=d/e?"), "a+b%26c%3Dd%2Fe%3F");
  // '$' and '~' are outside the kept set, so both become %XX.
  EXPECT_EQ(form_urlencode("$top~"), "%24top%7E");
  EXPECT_EQ(form_urlencode("件名"), "%E4%BB%B6%E5%90%8D");

  const std::vector<std::pair<std::string, std::string>> params = {{"q", "in:inbox is:unread"}, {"max", "20"}};
  EXPECT_EQ(with_query("https://h/p", params), "https://h/p?q=in%3Ainbox+is%3Aunread&max=20");
  EXPECT_EQ(with_query("https://h/p?a=1", params), "https://h/p?a=1&q=in%3Ainbox+is%3Aunread&max=20");
  // The URL already ends in '?', so no second separator is added.
  EXPECT_EQ(with_query("https://h/p?", {{"k", "v"}}), "https://h/p?k=v");
  EXPECT_EQ(with_query("https://h/p", {}), "https://h/p");
}

}  // namespace
}  // namespace velmora::http
