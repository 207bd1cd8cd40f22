/*
 * Turns the mail client's JSON answers into envelopes and message text, accepting several answer
 * shapes. parse_envelopes locates the list and hands each element to parse_envelope, which fills
 * every field through first_present from the first key of its group that exists. message_text asks
 * body_text for a body.Text in each part, then in the answer itself, and otherwise falls back to
 * the answer dumped as JSON. A member of the wrong type gives an empty field or list rather than
 * an error.
 */
#include "mail-imap-smtp/message.h"

#include <initializer_list>
#include <optional>
#include <string_view>

#include "mail/text.h"

namespace velmora::mail_imap_smtp {

namespace {

using nlohmann::json;

// Only the first key present counts, even when its value reads as nothing.
std::string first_present(const json& element, std::initializer_list<std::string_view> keys) {
  for (std::string_view key : keys) {
    auto it = element.find(key);
    // Returning on the first key found means later keys are never tried, even when this value
    // converts to nothing: {"id": null, "uid": 42} yields an id of "".
    if (it != element.end()) return mail::value_to_string(*it).value_or("");
  }
  return {};
}

std::optional<std::string> body_text(const json& holder) {
  if (!holder.is_object()) return std::nullopt;
  auto body = holder.find("body");
  // A body that is not an object counts as absent, so message_text moves on to the next candidate.
  if (body == holder.end() || !body->is_object()) return std::nullopt;
  auto text = body->find("Text");
  if (text == body->end() || !text->is_string()) return std::nullopt;
  return text->get<std::string>();
}

}  // namespace

std::vector<mail::MailEnvelope> parse_envelopes(const json& answer) {
  const json* list = nullptr;
  if (answer.is_array()) {
    list = &answer;
  } else if (answer.is_object()) {
    auto it = answer.find("envelopes");
    // "items" is looked up only when the "envelopes" key is missing; an "envelopes" that is not an
    // array leaves list null and gives no envelopes, even if "items" is an array.
    if (it == answer.end()) it = answer.find("items");
    if (it != answer.end() && it->is_array()) list = &*it;
  }
  std::vector<mail::MailEnvelope> envelopes;
  if (list == nullptr) return envelopes;
  // Elements that are not objects still produce a default envelope, so the result has one entry
  // per array element.
  for (const auto& element : *list) envelopes.push_back(parse_envelope(element));
  return envelopes;
}

mail::MailEnvelope parse_envelope(const json& element) {
  mail::MailEnvelope envelope;
  if (!element.is_object()) return envelope;
  envelope.id = first_present(element, {"id", "uid", "messageId"});
  envelope.subject = first_present(element, {"subject"});
  envelope.from = first_present(element, {"from", "sender"});
  envelope.to = first_present(element, {"to", "recipients"});
  envelope.date = first_present(element, {"date", "receivedAt", "received"});
  // Non-string flags are skipped: ["Seen", 3, "Flagged"] gives Seen and Flagged.
  if (auto flags = element.find("flags"); flags != element.end() && flags->is_array()) {
    for (const auto& flag : *flags) {
      if (flag.is_string()) envelope.flags.push_back(flag.get<std::string>());
    }
  }
  return envelope;
}

std::string message_text(const json& answer) {
  if (answer.is_object()) {
    if (auto parts = answer.find("parts"); parts != answer.end() && parts->is_array()) {
      for (const auto& part : *parts) {
        // Parts without a string body.Text are skipped, and the first part that has one wins over
        // the answer's own body.
        if (auto text = body_text(part)) return *text;
      }
    }
    if (auto text = body_text(answer)) return *text;
  }
  // Compact dump without ASCII escaping; invalid UTF-8 is replaced rather than thrown on, and
  // scalars are dumped too, so "plain" comes back as "\"plain\"".
  return answer.dump(-1, ' ', false, json::error_handler_t::replace);
}

}  // namespace velmora::mail_imap_smtp
