#pragma once
// Reading the mail client's JSON answers: envelope lists and messages.

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "mail/records.h"

namespace velmora::mail_imap_smtp {

// The envelope array of a list answer: the answer itself when it is an
// array, else its "envelopes" member, else (only when that key is absent)
// its "items" member; a member that is not an array gives none.
[[nodiscard]] std::vector<mail::MailEnvelope> parse_envelopes(const nlohmann::json& answer);

// One envelope; each field from the first key present of its group
// (id/uid/messageId, subject, from/sender, to/recipients,
// date/receivedAt/received) and the string flags.
[[nodiscard]] mail::MailEnvelope parse_envelope(const nlohmann::json& element);

// The text of a read answer: the first part's body.Text, else the answer's
// own body.Text, else the whole answer as compact JSON.
[[nodiscard]] std::string message_text(const nlohmann::json& answer);

}  // namespace velmora::mail_imap_smtp
