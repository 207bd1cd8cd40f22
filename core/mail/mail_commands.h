#pragma once
// The mail commands: a call with an OAuth context goes to the cloud client of
// its provider (Gmail or Microsoft Graph), a call without one to the IMAP/SMTP
// account of `.env.mail` through himalaya.

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "mail-imap-smtp/settings.h"
#include "mail/records.h"

namespace velmora {

using MailResult = std::expected<nlohmann::ordered_json, std::string>;

[[nodiscard]] MailResult mail_check_status();
[[nodiscard]] MailResult mail_list_envelopes(const std::optional<std::string>& account,
                                             const std::optional<std::string>& folder,
                                             const std::optional<mail::MailOAuthContext>& oauth);
[[nodiscard]] MailResult mail_read_message(const std::string& id, const std::optional<std::string>& account,
                                           const std::optional<std::string>& folder,
                                           const std::optional<mail::MailOAuthContext>& oauth);
// Answers "sent".
[[nodiscard]] MailResult mail_send_message(const mail::MailSendPayload& payload,
                                           const std::optional<std::string>& account,
                                           const std::optional<mail::MailOAuthContext>& oauth);
[[nodiscard]] MailResult mail_list_sender_addresses(const mail::MailOAuthContext& oauth);
[[nodiscard]] MailResult mail_get_imap_smtp_settings();
[[nodiscard]] MailResult mail_save_imap_smtp_settings(const mail_imap_smtp::ImapSmtpMailSettingsPayload& payload);

}  // namespace velmora
