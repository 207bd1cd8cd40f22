#pragma once
// What the Gmail and Microsoft Graph answers say, read apart from the requests
// that fetch them. Members that are missing or of another type count as
// absent; nothing here fails.

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "mail/records.h"

namespace velmora::mail::gmail {

// The ids of a message list answer, in its order ("messages"[].id strings).
[[nodiscard]] std::vector<std::string> listed_message_ids(const nlohmann::json& answer);
// A metadata answer as an envelope: id, the Subject/From/To/Date headers
// (first of each name, ASCII case-insensitive) and the label ids as flags.
[[nodiscard]] MailEnvelope envelope_from_metadata(const nlohmann::json& answer);
// A full message's text: the first text/plain part (depth first) whose data
// decodes to UTF-8 and is not blank, else the snippet, else "".
[[nodiscard]] std::string message_text(const nlohmann::json& answer);
// The send-as addresses with an "@", lower-cased: default first, then
// primary, then by address.
[[nodiscard]] std::vector<MailSenderAddress> send_as_addresses(const MailOAuthContext& context,
                                                               const nlohmann::json& answer);

}  // namespace velmora::mail::gmail

namespace velmora::mail::graph {

// The "value" messages of a list answer as envelopes; a read message is
// flagged "Seen".
[[nodiscard]] std::vector<MailEnvelope> envelopes_from_list(const nlohmann::json& answer);
// The body content of a message answer, or "".
[[nodiscard]] std::string message_body(const nlohmann::json& answer);

}  // namespace velmora::mail::graph
