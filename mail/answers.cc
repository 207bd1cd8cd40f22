// Reading the Gmail and Microsoft Graph answers. Every answer is read
// defensively: a member that is missing or of another type counts as absent.

#include "mail/answers.h"

#include <algorithm>

#include "domain/text.h"
#include "mail/text.h"

namespace velmora::mail {

using nlohmann::json;

namespace gmail {

namespace {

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
    // Entries without a string name and a string value are skipped, and the search goes on to the
    // next entry.
    if (key == entry.end() || !key->is_string() || value == entry.end() || !value->is_string()) continue;
    const auto& text = key->get_ref<const std::string&>();
    // Only A–Z are folded, so "SUBJECT" matches "Subject" while other bytes must match exactly.
    bool same = text.size() == name.size() && std::equal(text.begin(), text.end(), name.begin(), [](char a, char b) {
                  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
                  return lower(a) == lower(b);
                });
    // The first matching header wins, and later headers of the same name are ignored.
    if (same) return value->get<std::string>();
  }
  return {};
}

std::vector<std::string> string_elements(const json& object, std::string_view key) {
  std::vector<std::string> out;
  auto it = object.find(key);
  if (it == object.end() || !it->is_array()) return out;
  for (const auto& element : *it) {
    // Non-string elements are dropped.
    if (element.is_string()) out.push_back(element.get<std::string>());
  }
  return out;
}

// Depth first: the first text/plain part whose data decodes to UTF-8 text.
std::optional<std::string> part_text(const json& part) {
  if (!part.is_object()) return std::nullopt;
  auto mime = part.find("mimeType");
  // The MIME type is compared exactly with "text/plain".
  if (mime != part.end() && mime->is_string() && mime->get_ref<const std::string&>() == "text/plain") {
    auto body = part.find("body");
    if (body != part.end() && body->is_object()) {
      auto data = body->find("data");
      if (data != body->end() && data->is_string()) {
        auto decoded = base64url_decode(data->get_ref<const std::string&>());
        // Data that fails to decode or is not valid UTF-8 is passed over, and the search continues
        // into this part's children.
        if (decoded && is_valid_utf8(*decoded)) return decoded;
      }
    }
  }
  auto parts = part.find("parts");
  if (parts != part.end() && parts->is_array()) {
    for (const auto& child : *parts) {
      // Depth first: a child's whole subtree is searched before its later siblings.
      if (auto text = part_text(child)) return text;
    }
  }
  return std::nullopt;
}

}  // namespace

std::vector<std::string> listed_message_ids(const json& answer) {
  std::vector<std::string> ids;
  if (!answer.is_object()) return ids;
  auto messages = answer.find("messages");
  if (messages == answer.end() || !messages->is_array()) return ids;
  for (const auto& message : *messages) {
    if (!message.is_object()) continue;
    auto id = message.find("id");
    // Messages without a string id are skipped, so the list can be shorter than the answer's
    // array.
    if (id == message.end() || !id->is_string()) continue;
    ids.push_back(id->get<std::string>());
  }
  return ids;
}

MailEnvelope envelope_from_metadata(const json& answer) {
  MailEnvelope envelope;
  if (answer.is_object()) {
    // The id goes through value_to_string like the IMAP envelopes, and the Gmail labelIds serve as
    // flags.
    if (auto it = answer.find("id"); it != answer.end()) envelope.id = value_to_string(*it).value_or("");
    envelope.subject = header(answer, "Subject");
    envelope.from = header(answer, "From");
    envelope.to = header(answer, "To");
    envelope.date = header(answer, "Date");
    envelope.flags = string_elements(answer, "labelIds");
  }
  return envelope;
}

std::string message_text(const json& answer) {
  if (!answer.is_object()) return std::string();
  if (auto payload = answer.find("payload"); payload != answer.end()) {
    // Whitespace-only text counts as blank, so the answer falls back to the snippet.
    if (auto text = part_text(*payload); text && !text::is_blank(*text)) return *text;
  }
  auto snippet = answer.find("snippet");
  if (snippet != answer.end() && snippet->is_string()) return snippet->get<std::string>();
  return std::string();
}

std::vector<MailSenderAddress> send_as_addresses(const MailOAuthContext& context, const json& answer) {
  std::vector<MailSenderAddress> addresses;
  // find is used only on an object; any other answer gives an empty list.
  auto list = answer.is_object() ? answer.find("sendAs") : answer.end();
  if (answer.is_object() && list != answer.end() && list->is_array()) {
    for (const auto& entry : *list) {
      if (!entry.is_object()) continue;
      auto email = entry.find("sendAsEmail");
      if (email == entry.end() || !email->is_string()) continue;
      std::string address(text::trim(email->get_ref<const std::string&>()));
      // Addresses without '@' after trimming are skipped, and the rest are lowercased before they
      // are used in ids and sorting.
      if (address.find('@') == std::string::npos) continue;
      address = to_lower(address);
      auto optional_member = [&entry](std::string_view key) -> std::optional<std::string> {
        auto it = entry.find(key);
        if (it == entry.end() || !it->is_string()) return std::nullopt;
        return clean_optional(it->get<std::string>());
      };
      auto flag = [&entry](std::string_view key) {
        auto it = entry.find(key);
        // Only a JSON true counts; a string "true" or a missing key gives false.
        return it != entry.end() && it->is_boolean() && it->get<bool>();
      };
      MailSenderAddress sender;
      // The id joins the account id and the lowercased address; two entries with the same address
      // both stay, with equal ids.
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
  // The default address comes first, then the primary, then the rest by address. For example, {c,
  // a primary, b default} sorts to b, a, c; stable_sort keeps the answer's order among equal
  // addresses.
  std::stable_sort(addresses.begin(), addresses.end(), [](const MailSenderAddress& a, const MailSenderAddress& b) {
    if (a.is_default != b.is_default) return a.is_default;
    if (a.is_primary != b.is_primary) return a.is_primary;
    return a.sender_email < b.sender_email;
  });
  return addresses;
}

}  // namespace gmail

namespace graph {

namespace {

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
  // With neither a name nor an address, the caller leaves "from" empty or skips that recipient.
  if (name.empty() && address.empty()) return std::nullopt;
  // A name of Ann and an address of a@x give "Ann <a@x>".
  if (!name.empty() && !address.empty()) return name + " <" + address + ">";
  return name.empty() ? address : name;
}

std::string text_of(const json& object, std::string_view key) {
  auto it = object.find(key);
  if (it == object.end()) return {};
  // A missing key gives ""; any present value goes through value_to_string.
  return value_to_string(*it).value_or("");
}

MailEnvelope parse_envelope(const json& message) {
  MailEnvelope envelope;
  if (!message.is_object()) return envelope;
  envelope.id = text_of(message, "id");
  envelope.subject = text_of(message, "subject");
  // A "from" that yields no name or address leaves the field empty.
  if (auto from = message.find("from"); from != message.end()) envelope.from = email_address(*from).value_or("");
  if (auto to = message.find("toRecipients"); to != message.end() && to->is_array()) {
    for (const auto& recipient : *to) {
      auto address = email_address(recipient);
      if (!address) continue;
      // Recipients are joined with ", ", and no separator comes before the first one.
      if (!envelope.to.empty()) envelope.to.append(", ");
      envelope.to.append(*address);
    }
  }
  envelope.date = text_of(message, "receivedDateTime");
  // Only isRead set to true adds "Seen"; false or missing leaves no flags.
  if (auto read = message.find("isRead"); read != message.end() && read->is_boolean() && read->get<bool>()) {
    envelope.flags.push_back("Seen");
  }
  return envelope;
}

}  // namespace

std::vector<MailEnvelope> envelopes_from_list(const json& answer) {
  std::vector<MailEnvelope> envelopes;
  if (!answer.is_object()) return envelopes;
  auto value = answer.find("value");
  if (value == answer.end() || !value->is_array()) return envelopes;
  // Elements that are not objects still produce empty envelopes, one per array element.
  for (const auto& message : *value) envelopes.push_back(parse_envelope(message));
  return envelopes;
}

std::string message_body(const json& answer) {
  if (!answer.is_object()) return std::string();
  auto body = answer.find("body");
  if (body == answer.end() || !body->is_object()) return std::string();
  auto content = body->find("content");
  // body.content is returned as is, whatever its content type; anything missing gives "".
  if (content == body->end() || !content->is_string()) return std::string();
  return content->get<std::string>();
}

}  // namespace graph

}  // namespace velmora::mail
