// Outlook mail over Microsoft Graph.

#include "mail/answers.h"
#include "mail/provider_http.h"
#include "mail/providers.h"
#include "mail/text.h"

namespace velmora::mail::graph {

namespace {

using nlohmann::json;

// Takes the base from MICROSOFT_GRAPH_API_BASE_URL, falling back to the public Graph host.
std::string api(std::string_view path) {
  return http::base_url_from_env("MICROSOFT_GRAPH_API_BASE_URL", "https://graph.microsoft.com") + std::string(path);
}

// Graph takes a bare mailbox as the address. A reply is addressed to the
// sender as the inbox shows it, "Name <mailbox>", so the mailbox is taken
// from between the angle brackets when it is there.
std::string bare_mailbox(std::string address) {
  // Only a value ending in '>' can hold "Name <mailbox>"; anything else is returned untouched.
  if (!address.ends_with('>')) return address;
  // The last '<' is used, so a '<' inside the display name does not move the start.
  auto open = address.rfind('<');
  if (open == std::string::npos) return address;
  std::string inner = sanitize_header(address.substr(open + 1, address.size() - open - 2));
  // Bracket contents with no '@' are not taken as a mailbox, so "<not an address>" is sent as
  // written.
  return inner.find('@') != std::string::npos ? inner : address;
}

// Each entry is sanitized and reduced to its bare mailbox. Entries that come out empty, such as ""
// or " ", are left out, so the array may be empty.
json recipients(const std::vector<std::string>& addresses) {
  json out = json::array();
  for (const auto& entry : addresses) {
    std::string address = bare_mailbox(sanitize_header(entry));
    if (address.empty()) continue;
    out.push_back({{"emailAddress", {{"address", address}}}});
  }
  return out;
}

}  // namespace

// A single request returns the 20 newest messages, newest first, with only the fields an envelope
// needs. Unlike Gmail, no per-message fetch follows, and no folder is applied.
std::expected<std::vector<MailEnvelope>, std::string> list_envelopes(const std::string& token) {
  auto request = http::authorised(
      "GET",
      http::with_query(api("/v1.0/me/messages"), {{"$top", "20"},
                                                  {"$orderby", "receivedDateTime desc"},
                                                  {"$select", "id,subject,from,toRecipients,receivedDateTime,isRead"}}),
      token);
  auto answer = detail::send_for_json(request, "Microsoft Graph messages");
  if (!answer) return std::unexpected(answer.error());
  return envelopes_from_list(*answer);
}

std::expected<std::string, std::string> read_message(const std::string& token, const std::string& id) {
  auto request =
      http::authorised("GET", http::with_query(api("/v1.0/me/messages/" + id), {{"$select", "body"}}), token);
  auto answer = detail::send_for_json(request, "Microsoft Graph message read");
  if (!answer) return std::unexpected(answer.error());
  return message_body(*answer);
}

std::expected<void, std::string> send_message(const std::string& token, const MailSendPayload& payload) {
  // The checks run in the order To, Subject, Cc, Bcc, which decides which header's error is
  // reported when several are bad. All of them run before any request.
  if (auto c = check_header_values("To", payload.to); !c) return c;
  if (auto c = check_header_value("Subject", payload.subject); !c) return c;
  if (auto c = check_header_values("Cc", payload.cc); !c) return c;
  if (auto c = check_header_values("Bcc", payload.bcc); !c) return c;
  // nlohmann::json keeps keys sorted.
  json body = {{"message",
                {{"subject", payload.subject},
                 {"body", {{"contentType", "Text"}, {"content", payload.body}}},
                 {"toRecipients", recipients(payload.to)},
                 {"ccRecipients", recipients(payload.cc)},
                 {"bccRecipients", recipients(payload.bcc)}}},
               {"saveToSentItems", true}};
  auto request = http::authorised("POST", api("/v1.0/me/sendMail"), token);
  request.headers.emplace_back("Content-Type", "application/json");
  request.body = body.dump();
  // http::send is used here instead of send_for_json, because the answer body is never read. The
  // tests answer a successful send with 202 and an empty body.
  auto response = http::send(request);
  if (!response) return std::unexpected("Microsoft Graph send request failed: " + response.error());
  // Any 2xx status counts as sent; any other status reports its code, reason phrase and body.
  if (response->status < 200 || response->status > 299) {
    return std::unexpected("Microsoft Graph send failed: " + http::status_text(response->status) + " " +
                           response->text());
  }
  return {};
}

}  // namespace velmora::mail::graph
