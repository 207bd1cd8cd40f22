// Outlook mail over Microsoft Graph.

#include "mail/provider_http.h"
#include "mail/providers.h"
#include "mail/text.h"

namespace velmora::mail::graph {

namespace {

using nlohmann::json;

std::string api(std::string_view path) {
  return detail::base_url("MICROSOFT_GRAPH_API_BASE_URL", "https://graph.microsoft.com") + std::string(path);
}

// "Name <address>", or whichever of the two is there.
std::optional<std::string> email_address(const json& holder) {
  if (!holder.is_object()) return std::nullopt;
  auto it = holder.find("emailAddress");
  if (it == holder.end() || !it->is_object()) return std::nullopt;
  auto member = [&it](std::string_view key) -> std::string {
    auto m = it->find(key);
    return m != it->end() && m->is_string() ? m->get<std::string>() : std::string();
  };
  std::string name = member("name");
  std::string address = member("address");
  if (name.empty() && address.empty()) return std::nullopt;
  if (!name.empty() && !address.empty()) return name + " <" + address + ">";
  return name.empty() ? address : name;
}

std::string text_of(const json& object, std::string_view key) {
  auto it = object.find(key);
  if (it == object.end()) return {};
  return value_to_string(*it).value_or("");
}

MailEnvelope parse_envelope(const json& message) {
  MailEnvelope envelope;
  if (!message.is_object()) return envelope;
  envelope.id = text_of(message, "id");
  envelope.subject = text_of(message, "subject");
  if (auto from = message.find("from"); from != message.end()) envelope.from = email_address(*from).value_or("");
  if (auto to = message.find("toRecipients"); to != message.end() && to->is_array()) {
    for (const auto& recipient : *to) {
      auto address = email_address(recipient);
      if (!address) continue;
      if (!envelope.to.empty()) envelope.to.append(", ");
      envelope.to.append(*address);
    }
  }
  envelope.date = text_of(message, "receivedDateTime");
  if (auto read = message.find("isRead"); read != message.end() && read->is_boolean() && read->get<bool>()) {
    envelope.flags.push_back("Seen");
  }
  return envelope;
}

// Graph takes a bare mailbox as the address. A reply is addressed to the
// sender as the inbox shows it, "Name <mailbox>", so the mailbox is taken
// from between the angle brackets when it is there.
std::string bare_mailbox(std::string address) {
  if (!address.ends_with('>')) return address;
  auto open = address.rfind('<');
  if (open == std::string::npos) return address;
  std::string inner = sanitize_header(address.substr(open + 1, address.size() - open - 2));
  return inner.find('@') != std::string::npos ? inner : address;
}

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

std::expected<std::vector<MailEnvelope>, std::string> list_envelopes(const std::string& token) {
  auto request = detail::authorised(
      "GET",
      http::with_query(api("/v1.0/me/messages"), {{"$top", "20"},
                                                  {"$orderby", "receivedDateTime desc"},
                                                  {"$select", "id,subject,from,toRecipients,receivedDateTime,isRead"}}),
      token);
  auto answer = detail::send_for_json(request, "Microsoft Graph messages");
  if (!answer) return std::unexpected(answer.error());
  std::vector<MailEnvelope> envelopes;
  if (!answer->is_object()) return envelopes;
  auto value = answer->find("value");
  if (value == answer->end() || !value->is_array()) return envelopes;
  for (const auto& message : *value) envelopes.push_back(parse_envelope(message));
  return envelopes;
}

std::expected<std::string, std::string> read_message(const std::string& token, const std::string& id) {
  auto request =
      detail::authorised("GET", http::with_query(api("/v1.0/me/messages/" + id), {{"$select", "body"}}), token);
  auto answer = detail::send_for_json(request, "Microsoft Graph message read");
  if (!answer) return std::unexpected(answer.error());
  if (!answer->is_object()) return std::string();
  auto body = answer->find("body");
  if (body == answer->end() || !body->is_object()) return std::string();
  auto content = body->find("content");
  if (content == body->end() || !content->is_string()) return std::string();
  return content->get<std::string>();
}

std::expected<void, std::string> send_message(const std::string& token, const MailSendPayload& payload) {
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
  auto request = detail::authorised("POST", api("/v1.0/me/sendMail"), token);
  request.headers.emplace_back("Content-Type", "application/json");
  request.body = body.dump();
  auto response = http::send(request);
  if (!response) return std::unexpected("Microsoft Graph send request failed: " + response.error());
  if (response->status < 200 || response->status > 299) {
    return std::unexpected("Microsoft Graph send failed: " + http::status_text(response->status) + " " +
                           response->text());
  }
  return {};
}

}  // namespace velmora::mail::graph
