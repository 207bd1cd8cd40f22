/*
 * Turns mail records into ordered JSON for the interface, and decodes the two command arguments
 * that carry a send request and an OAuth account. The encoders write fixed keys in a fixed order,
 * so each output object always has the same keys in the same order. Optional texts become null
 * rather than being left out. The decoders read each required field in turn and return the first
 * failure unchanged.
 */
#include "mail/records.h"

#include "domain/json_decode.h"

namespace velmora::mail {

namespace {

// An absent value is written as JSON null so that the key is always present, as in
// "verificationStatus":null.
Json optional_text(const std::optional<std::string>& value) { return value ? Json(*value) : Json(nullptr); }

// A missing key fails, but an empty array is accepted. One non-string element fails the whole
// list, so ["a@x", 1] fails on the 1.
std::expected<std::vector<std::string>, std::string> required_string_list(const Json& object, std::string_view key) {
  auto it = object.find(key);
  if (it == object.end()) return std::unexpected("missing field `" + std::string(key) + "`");
  if (!it->is_array()) return std::unexpected(json_decode::invalid_type(*it, "a sequence"));
  std::vector<std::string> out;
  out.reserve(it->size());
  for (const auto& element : *it) {
    if (!element.is_string()) return std::unexpected(json_decode::invalid_type(element, "a string"));
    out.push_back(element.get<std::string>());
  }
  return out;
}

}  // namespace

Json to_json(const MailEnvelope& envelope) {
  Json out = Json::object();
  out["id"] = envelope.id;
  out["subject"] = envelope.subject;
  out["from"] = envelope.from;
  out["to"] = envelope.to;
  out["date"] = envelope.date;
  out["flags"] = envelope.flags;
  return out;
}

Json to_json(const std::vector<MailEnvelope>& envelopes) {
  Json out = Json::array();
  for (const auto& envelope : envelopes) out.push_back(to_json(envelope));
  return out;
}

Json to_json(const MailSenderAddress& address) {
  Json out = Json::object();
  out["id"] = address.id;
  // Keys are written in camelCase, unlike the field names.
  out["integrationId"] = address.integration_id;
  out["provider"] = address.provider;
  out["senderEmail"] = address.sender_email;
  out["displayName"] = optional_text(address.display_name);
  out["isPrimary"] = address.is_primary;
  out["isDefault"] = address.is_default;
  out["verificationStatus"] = optional_text(address.verification_status);
  return out;
}

Json to_json(const std::vector<MailSenderAddress>& addresses) {
  Json out = Json::array();
  for (const auto& address : addresses) out.push_back(to_json(address));
  return out;
}

std::expected<MailSendPayload, std::string> decode_command_arg(const Json& value, std::type_identity<MailSendPayload>) {
  if (!value.is_object()) return std::unexpected(json_decode::invalid_type(value, "struct MailSendPayload"));
  MailSendPayload payload;
  // Fields are read in the order to, cc, bcc, subject, body. An object missing both to and subject
  // therefore reports only "missing field `to`".
  auto to = required_string_list(value, "to");
  if (!to) return std::unexpected(to.error());
  auto cc = required_string_list(value, "cc");
  if (!cc) return std::unexpected(cc.error());
  auto bcc = required_string_list(value, "bcc");
  if (!bcc) return std::unexpected(bcc.error());
  auto subject = json_decode::required_string(value, "subject");
  if (!subject) return std::unexpected(subject.error());
  auto body = json_decode::required_string(value, "body");
  if (!body) return std::unexpected(body.error());
  // Blank recipients or a blank subject pass here; check_send_payload judges those.
  return MailSendPayload{std::move(*to), std::move(*cc), std::move(*bcc), std::move(*subject), std::move(*body)};
}

std::expected<MailOAuthContext, std::string> decode_command_arg(const Json& value,
                                                                std::type_identity<MailOAuthContext>) {
  MailOAuthContext context;
  auto read = json_decode::read_required_strings(
      value, "MailOAuthContext",
      {{"provider", &context.provider}, {"accountId", &context.account_id}, {"accountEmail", &context.account_email},
       {"displayName", &context.display_name}, {"accessToken", &context.access_token}});
  if (!read) return std::unexpected(std::move(read.error()));
  // Only senderEmail may be missing; the five strings before it are all required.
  auto sender = json_decode::optional_string(value, "senderEmail");
  if (!sender) return std::unexpected(sender.error());
  context.sender_email = std::move(*sender);
  return context;
}

}  // namespace velmora::mail
