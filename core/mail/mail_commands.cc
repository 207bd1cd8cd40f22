/*
 * Routes each mail command to a back end and turns its answer into MailResult. A command given an
 * OAuth context calls the mail:: cloud client, and one without calls mail_imap_smtp. Errors pass
 * through as their strings. A string result becomes a JSON string, other results go through
 * mail::to_json, and sending answers "sent". The settings commands have only the IMAP/SMTP path
 * and use mail_imap_smtp::to_json.
 */
#include "core/mail/mail_commands.h"

#include "mail-imap-smtp/himalaya.h"
#include "mail/mail.h"

namespace velmora {

namespace {

// if constexpr picks the conversion at compile time: strings are wrapped as JSON strings, and
// every other T must have a mail::to_json overload.
template <typename T>
MailResult as_json(std::expected<T, std::string> value) {
  if (!value) return std::unexpected(std::move(value.error()));
  if constexpr (std::is_same_v<T, std::string>) {
    return nlohmann::ordered_json(std::move(*value));
  } else {
    return mail::to_json(*value);
  }
}

// A void success has no value, so the command answers the JSON string "sent".
MailResult sent(std::expected<void, std::string> outcome) {
  if (!outcome) return std::unexpected(std::move(outcome.error()));
  return nlohmann::ordered_json("sent");
}

}  // namespace

MailResult mail_check_status() { return as_json(mail_imap_smtp::check_status()); }

MailResult mail_list_envelopes(const std::optional<std::string>& account, const std::optional<std::string>& folder,
                               const std::optional<mail::MailOAuthContext>& oauth) {
  // When oauth is present, account is ignored, and only folder is passed on.
  if (oauth) return as_json(mail::list_envelopes(*oauth, folder));
  return as_json(mail_imap_smtp::list_envelopes(account, folder));
}

MailResult mail_read_message(const std::string& id, const std::optional<std::string>& account,
                             const std::optional<std::string>& folder,
                             const std::optional<mail::MailOAuthContext>& oauth) {
  // The cloud read receives only the message id, so account and folder are unused on this path.
  if (oauth) return as_json(mail::read_message(*oauth, id));
  return as_json(mail_imap_smtp::read_message(id, account, folder));
}

MailResult mail_send_message(const mail::MailSendPayload& payload, const std::optional<std::string>& account,
                             const std::optional<mail::MailOAuthContext>& oauth) {
  if (oauth) return sent(mail::send_message(*oauth, payload));
  return sent(mail_imap_smtp::send_message(payload, account));
}

// There is no IMAP/SMTP path, so the OAuth context is required.
MailResult mail_list_sender_addresses(const mail::MailOAuthContext& oauth) {
  return as_json(mail::list_sender_addresses(oauth));
}

MailResult mail_get_imap_smtp_settings() {
  auto settings = mail_imap_smtp::get_settings();
  if (!settings) return std::unexpected(std::move(settings.error()));
  return mail_imap_smtp::to_json(*settings);
}

// Answers the saved settings in the same shape as the get command.
MailResult mail_save_imap_smtp_settings(const mail_imap_smtp::ImapSmtpMailSettingsPayload& payload) {
  auto settings = mail_imap_smtp::save_settings(payload);
  if (!settings) return std::unexpected(std::move(settings.error()));
  return mail_imap_smtp::to_json(*settings);
}

}  // namespace velmora
