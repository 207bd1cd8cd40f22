// Gmail over its REST API.

#include <algorithm>

#include "domain/text.h"
#include "mail/provider_http.h"
#include "mail/providers.h"
#include "mail/text.h"

namespace velmora::mail::gmail {

namespace {

using nlohmann::json;

std::string api(std::string_view path) {
  return detail::base_url("GMAIL_API_BASE_URL", "https://gmail.googleapis.com") + std::string(path);
}

std::string messages_url(std::string_view suffix = "") {
  return api("/gmail/v1/users/me/messages") + std::string(suffix);
}

// The value of the first header of that name (ASCII case-insensitive) with a
// string value, or "".
std::string header(const json& message, std::string_view name) {
  auto payload = message.find("payload");
  if (payload == message.end() || !payload->is_object()) return {};
  auto headers = payload->find("headers");
  if (headers == payload->end() || !headers->is_array()) return {};
  for (const auto& entry : *headers) {
    if (!entry.is_object()) continue;
    auto key = entry.find("name");
    auto value = entry.find("value");
    if (key == entry.end() || !key->is_string() || value == entry.end() || !value->is_string()) continue;
    const auto& text = key->get_ref<const std::string&>();
    bool same = text.size() == name.size() && std::equal(text.begin(), text.end(), name.begin(), [](char a, char b) {
                  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
                  return lower(a) == lower(b);
                });
    if (same) return value->get<std::string>();
  }
  return {};
}

std::vector<std::string> string_elements(const json& object, std::string_view key) {
  std::vector<std::string> out;
  auto it = object.find(key);
  if (it == object.end() || !it->is_array()) return out;
  for (const auto& element : *it) {
    if (element.is_string()) out.push_back(element.get<std::string>());
  }
  return out;
}

std::expected<MailEnvelope, std::string> fetch_envelope(const std::string& token, const std::string& id) {
  auto request = detail::authorised("GET",
                                    http::with_query(messages_url("/" + id), {{"format", "metadata"},
                                                                              {"metadataHeaders", "Subject"},
                                                                              {"metadataHeaders", "From"},
                                                                              {"metadataHeaders", "To"},
                                                                              {"metadataHeaders", "Date"}}),
                                    token);
  auto answer = detail::send_for_json(request, "Gmail message metadata");
  if (!answer) return std::unexpected(answer.error());
  MailEnvelope envelope;
  if (answer->is_object()) {
    if (auto it = answer->find("id"); it != answer->end()) envelope.id = value_to_string(*it).value_or("");
    envelope.subject = header(*answer, "Subject");
    envelope.from = header(*answer, "From");
    envelope.to = header(*answer, "To");
    envelope.date = header(*answer, "Date");
    envelope.flags = string_elements(*answer, "labelIds");
  }
  return envelope;
}

// Depth first: the first text/plain part whose data decodes to UTF-8 text.
std::optional<std::string> part_text(const json& part) {
  if (!part.is_object()) return std::nullopt;
  auto mime = part.find("mimeType");
  if (mime != part.end() && mime->is_string() && mime->get_ref<const std::string&>() == "text/plain") {
    auto body = part.find("body");
    if (body != part.end() && body->is_object()) {
      auto data = body->find("data");
      if (data != body->end() && data->is_string()) {
        auto decoded = base64url_decode(data->get_ref<const std::string&>());
        if (decoded && is_valid_utf8(*decoded)) return decoded;
      }
    }
  }
  auto parts = part.find("parts");
  if (parts != part.end() && parts->is_array()) {
    for (const auto& child : *parts) {
      if (auto text = part_text(child)) return text;
    }
  }
  return std::nullopt;
}

}  // namespace

std::expected<std::vector<MailEnvelope>, std::string> list_envelopes(const std::string& token,
                                                                     const std::string& folder) {
  auto request =
      detail::authorised("GET", http::with_query(messages_url(), {{"maxResults", "20"}, {"labelIds", folder}}), token);
  auto answer = detail::send_for_json(request, "Gmail list");
  if (!answer) return std::unexpected(answer.error());
  std::vector<MailEnvelope> envelopes;
  if (!answer->is_object()) return envelopes;
  auto messages = answer->find("messages");
  if (messages == answer->end() || !messages->is_array()) return envelopes;
  for (const auto& message : *messages) {
    if (!message.is_object()) continue;
    auto id = message.find("id");
    if (id == message.end() || !id->is_string()) continue;
    auto envelope = fetch_envelope(token, id->get<std::string>());
    if (!envelope) return std::unexpected(envelope.error());
    envelopes.push_back(std::move(*envelope));
  }
  return envelopes;
}

std::expected<std::string, std::string> read_message(const std::string& token, const std::string& id) {
  auto request = detail::authorised("GET", http::with_query(messages_url("/" + id), {{"format", "full"}}), token);
  auto answer = detail::send_for_json(request, "Gmail message read");
  if (!answer) return std::unexpected(answer.error());
  if (!answer->is_object()) return std::string();
  if (auto payload = answer->find("payload"); payload != answer->end()) {
    if (auto text = part_text(*payload); text && !text::is_blank(*text)) return *text;
  }
  auto snippet = answer->find("snippet");
  if (snippet != answer->end() && snippet->is_string()) return snippet->get<std::string>();
  return std::string();
}

std::expected<void, std::string> send_raw(const std::string& token, const std::string& raw) {
  auto request = detail::authorised("POST", messages_url("/send"), token);
  request.headers.emplace_back("Content-Type", "application/json");
  request.body = json{{"raw", base64url_encode(raw)}}.dump();
  auto answer = detail::send_for_json(request, "Gmail send");
  if (!answer) return std::unexpected(answer.error());
  return {};
}

std::expected<std::vector<MailSenderAddress>, std::string> list_send_as(const MailOAuthContext& context,
                                                                        const std::string& token) {
  auto request = detail::authorised("GET", api("/gmail/v1/users/me/settings/sendAs"), token);
  auto answer = detail::send_for_json(request, "Gmail send-as");
  if (!answer) return std::unexpected(answer.error());
  std::vector<MailSenderAddress> addresses;
  auto list = answer->is_object() ? answer->find("sendAs") : answer->end();
  if (answer->is_object() && list != answer->end() && list->is_array()) {
    for (const auto& entry : *list) {
      if (!entry.is_object()) continue;
      auto email = entry.find("sendAsEmail");
      if (email == entry.end() || !email->is_string()) continue;
      std::string address(text::trim(email->get_ref<const std::string&>()));
      if (address.find('@') == std::string::npos) continue;
      address = to_lower(address);
      auto optional_member = [&entry](std::string_view key) -> std::optional<std::string> {
        auto it = entry.find(key);
        if (it == entry.end() || !it->is_string()) return std::nullopt;
        return clean_optional(it->get<std::string>());
      };
      auto flag = [&entry](std::string_view key) {
        auto it = entry.find(key);
        return it != entry.end() && it->is_boolean() && it->get<bool>();
      };
      MailSenderAddress sender;
      sender.id = context.account_id + ":" + address;
      sender.integration_id = context.account_id;
      sender.provider = context.provider;
      sender.sender_email = address;
      sender.display_name = optional_member("displayName");
      sender.is_primary = flag("isPrimary");
      sender.is_default = flag("isDefault");
      sender.verification_status = optional_member("verificationStatus");
      addresses.push_back(std::move(sender));
    }
  }
  std::stable_sort(addresses.begin(), addresses.end(), [](const MailSenderAddress& a, const MailSenderAddress& b) {
    if (a.is_default != b.is_default) return a.is_default;
    if (a.is_primary != b.is_primary) return a.is_primary;
    return a.sender_email < b.sender_email;
  });
  return addresses;
}

}  // namespace velmora::mail::gmail
