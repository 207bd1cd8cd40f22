#pragma once
// Text rules shared by every mail back end: header values, address lists,
// the From address of a cloud account, the send checks, the plain-text
// message both Gmail and the IMAP/SMTP client send, and the reading of
// provider JSON values as text.

#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mail/records.h"

namespace velmora::mail {

// The context's access token trimmed; "mail OAuth access token is empty"
// when nothing remains.
[[nodiscard]] std::expected<std::string, std::string> clean_access_token(const MailOAuthContext& context);

// The address a cloud account sends from: the first of senderEmail,
// accountEmail and displayName (each trimmed) that contains "@", else the
// trimmed accountId.
[[nodiscard]] std::string oauth_from_address(const MailOAuthContext& context);

// The account's own address as its one, primary and default sender.
[[nodiscard]] MailSenderAddress default_sender_address(const MailOAuthContext& context);

// Trimmed; blank or absent gives nothing.
[[nodiscard]] std::optional<std::string> clean_optional(const std::optional<std::string>& value);

// Every CR and LF becomes one space, then the text is trimmed.
[[nodiscard]] std::string sanitize_header(std::string_view value);

// A header value that would carry a line break into the message: a CR or LF
// with non-blank text on both sides. Line breaks at either end are only
// white space and are trimmed away.
[[nodiscard]] bool has_inner_line_break(std::string_view value);

// Each entry sanitised, empty ones dropped, joined with ", ".
[[nodiscard]] std::string clean_addresses(const std::vector<std::string>& addresses);

// A provider or mail-client JSON value as text (null gives nothing; arrays
// join their texts with ", "; objects read addr/address/email, else name and
// mailbox as "name <mailbox>").
template <typename BasicJson>
[[nodiscard]] std::optional<std::string> value_to_string(const BasicJson& value);

// "recipient is required" unless some `to` entry is non-blank, then
// "subject is required" unless the subject is non-blank.
[[nodiscard]] std::expected<void, std::string> check_send_payload(const MailSendPayload& payload);

// The plain-text message: From, To, Subject, Cc and Bcc when non-empty, the
// content type lines, a blank line, the body as given and a final line feed.
// A header value with a line break inside it is refused with
// "{Header} header must not contain a line break", so no value can start a
// header line of its own.
[[nodiscard]] std::expected<std::string, std::string> raw_message(const MailSendPayload& payload,
                                                                  std::string_view from);

// The same refusal for one value or a list of addresses.
[[nodiscard]] std::expected<void, std::string> check_header_value(std::string_view header, std::string_view value);
[[nodiscard]] std::expected<void, std::string> check_header_values(std::string_view header,
                                                                   const std::vector<std::string>& values);

// Unicode lower-casing (used for Gmail send-as addresses).
[[nodiscard]] std::string to_lower(std::string_view text);

// Base64 in the URL-safe alphabet without padding.
[[nodiscard]] std::string base64url_encode(std::string_view bytes);
// Strict decoding of the same: padding, white space or any character outside
// the alphabet (or an impossible length) gives nothing.
[[nodiscard]] std::optional<std::string> base64url_decode(std::string_view text);

// True when `bytes` is well-formed UTF-8.
[[nodiscard]] bool is_valid_utf8(std::string_view bytes);

extern template std::optional<std::string> value_to_string(const nlohmann::json&);
extern template std::optional<std::string> value_to_string(const nlohmann::ordered_json&);

}  // namespace velmora::mail
