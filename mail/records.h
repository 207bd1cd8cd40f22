#pragma once
// The records that cross the command boundary for mail: envelopes, sender
// addresses, the send payload and the OAuth context the interface passes with
// every cloud call. Records go out as JSON objects with their keys in the
// declared order; the decoders take command arguments and fail with the
// reader's own wording ("missing field `to`", "invalid type: ...").

#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

namespace velmora::mail {

using Json = nlohmann::ordered_json;

// One line of a message list.
struct MailEnvelope {
  std::string id;
  std::string subject;
  std::string from;
  std::string to;
  std::string date;
  std::vector<std::string> flags;
  friend bool operator==(const MailEnvelope&, const MailEnvelope&) = default;
};

// One address the user may send from.
struct MailSenderAddress {
  std::string id;  // account id, ":", sender e-mail
  std::string integration_id;
  std::string provider;
  std::string sender_email;
  std::optional<std::string> display_name;
  bool is_primary = false;
  bool is_default = false;
  std::optional<std::string> verification_status;
  friend bool operator==(const MailSenderAddress&, const MailSenderAddress&) = default;
};

// What the interface asks to send.
struct MailSendPayload {
  std::vector<std::string> to;
  std::vector<std::string> cc;
  std::vector<std::string> bcc;
  std::string subject;
  std::string body;
};

// The cloud account a call acts on, with a fresh access token.
struct MailOAuthContext {
  std::string provider;
  std::string account_id;
  std::string account_email;
  std::string display_name;
  std::string access_token;
  std::optional<std::string> sender_email;
};

inline constexpr std::string_view kGoogleMail = "google_mail";
inline constexpr std::string_view kMicrosoftMail = "microsoft_mail";

[[nodiscard]] Json to_json(const MailEnvelope& envelope);
[[nodiscard]] Json to_json(const std::vector<MailEnvelope>& envelopes);
[[nodiscard]] Json to_json(const MailSenderAddress& address);
[[nodiscard]] Json to_json(const std::vector<MailSenderAddress>& addresses);

// Command-argument decoders (found by argument-dependent lookup).
[[nodiscard]] std::expected<MailSendPayload, std::string> decode_command_arg(const Json& value,
                                                                             std::type_identity<MailSendPayload>);
[[nodiscard]] std::expected<MailOAuthContext, std::string> decode_command_arg(const Json& value,
                                                                              std::type_identity<MailOAuthContext>);

}  // namespace velmora::mail
