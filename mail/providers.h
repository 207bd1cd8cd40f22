/*
 * Declares the Gmail and Graph back ends that the calls of mail.h are dispatched to, one namespace
 * per provider. Gmail is given a finished message text and has a sender-list call. Graph takes the
 * payload itself and has no sender list here.
 */
#pragma once
// The provider variants behind the dispatch of mail.h. Each takes an already
// trimmed, non-empty access token.

#include <expected>
#include <string>
#include <vector>

#include "mail/records.h"

namespace velmora::mail::gmail {
[[nodiscard]] std::expected<std::vector<MailEnvelope>, std::string> list_envelopes(const std::string& token,
                                                                                   const std::string& folder);
[[nodiscard]] std::expected<std::string, std::string> read_message(const std::string& token, const std::string& id);
[[nodiscard]] std::expected<void, std::string> send_raw(const std::string& token, const std::string& raw);
// Unlike the other calls, this one needs the whole context as well as the token.
[[nodiscard]] std::expected<std::vector<MailSenderAddress>, std::string> list_send_as(const MailOAuthContext& context,
                                                                                      const std::string& token);
}  // namespace velmora::mail::gmail

namespace velmora::mail::graph {
// There is no folder argument, because Graph's listing takes none.
[[nodiscard]] std::expected<std::vector<MailEnvelope>, std::string> list_envelopes(const std::string& token);
[[nodiscard]] std::expected<std::string, std::string> read_message(const std::string& token, const std::string& id);
[[nodiscard]] std::expected<void, std::string> send_message(const std::string& token, const MailSendPayload& payload);
}  // namespace velmora::mail::graph
