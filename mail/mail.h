#pragma once
// Mail of a cloud account connected by OAuth: Gmail ("google_mail") or
// Microsoft Graph ("microsoft_mail"), chosen by the context's provider kind.
// Every call carries its own access token; nothing is kept between calls.
//
// Base addresses: GMAIL_API_BASE_URL and MICROSOFT_GRAPH_API_BASE_URL, read
// on every call, replace the public endpoints (tests point them at local
// servers).

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "mail/records.h"
#include "mail/text.h"

namespace velmora::mail {

// The 20 newest envelopes of the folder (Gmail label id, "INBOX" when blank;
// Graph ignores it).
[[nodiscard]] std::expected<std::vector<MailEnvelope>, std::string> list_envelopes(
    const MailOAuthContext& context, const std::optional<std::string>& folder);

// One message as text: Gmail's first plain-text part (else its snippet),
// Graph's body content as Graph holds it.
[[nodiscard]] std::expected<std::string, std::string> read_message(const MailOAuthContext& context,
                                                                   const std::string& id);

// Sends a plain-text message from the context's From address.
[[nodiscard]] std::expected<void, std::string> send_message(const MailOAuthContext& context,
                                                            const MailSendPayload& payload);

// The addresses the account may send from: Gmail's send-as list (default
// first, then primary, then by address), else the account's own address.
[[nodiscard]] std::expected<std::vector<MailSenderAddress>, std::string> list_sender_addresses(
    const MailOAuthContext& context);

}  // namespace velmora::mail
