/*
 * Routes each mail operation to Gmail or Microsoft Graph according to context.provider, and
 * answers any other provider with an "unsupported mail OAuth provider" error. Inputs are checked
 * here before a provider is called: a message id is trimmed and must not be blank, a send payload
 * is checked, and the access token is cleaned from the context. Gmail sending is built as a raw
 * message here, while Graph receives the payload itself. Sender lists for Graph come from the
 * context alone, and for Gmail they fall back to the account's default sender when the send-as
 * list is empty.
 */
#include "mail/mail.h"

#include "mail/providers.h"

namespace velmora::mail {

namespace {

std::string unsupported(const MailOAuthContext& context) {
  return "unsupported mail OAuth provider: " + context.provider;
}

// clean_optional trims the id, so "  m1 " is sent as "m1". A blank id fails here, before the
// provider or token is looked at and before any request is made.
std::expected<std::string, std::string> message_id(const std::string& id) {
  std::string trimmed = clean_optional(id).value_or("");
  if (trimmed.empty()) return std::unexpected(std::string("message id is required"));
  return trimmed;
}

}  // namespace

std::expected<std::vector<MailEnvelope>, std::string> list_envelopes(const MailOAuthContext& context,
                                                                     const std::optional<std::string>& folder) {
  if (context.provider == kGoogleMail) {
    auto token = clean_access_token(context);
    if (!token) return std::unexpected(token.error());
    // An absent or blank folder becomes the INBOX label, so an all-space folder lists
    // "labelIds=INBOX".
    return gmail::list_envelopes(*token, clean_optional(folder).value_or("INBOX"));
  }
  if (context.provider == kMicrosoftMail) {
    auto token = clean_access_token(context);
    if (!token) return std::unexpected(token.error());
    return graph::list_envelopes(*token);
  }
  return std::unexpected(unsupported(context));
}

std::expected<std::string, std::string> read_message(const MailOAuthContext& context, const std::string& id) {
  auto trimmed = message_id(id);
  if (!trimmed) return trimmed;
  // The provider is checked before the token, so an unsupported provider is reported even when the
  // token is also unusable.
  if (context.provider != kGoogleMail && context.provider != kMicrosoftMail) {
    return std::unexpected(unsupported(context));
  }
  auto token = clean_access_token(context);
  if (!token) return std::unexpected(token.error());
  if (context.provider == kGoogleMail) return gmail::read_message(*token, *trimmed);
  return graph::read_message(*token, *trimmed);
}

std::expected<void, std::string> send_message(const MailOAuthContext& context, const MailSendPayload& payload) {
  // The payload is checked for every provider first, so a bad header fails with no request and
  // before the token is cleaned.
  if (auto checked = check_send_payload(payload); !checked) return checked;
  if (context.provider == kGoogleMail) {
    // The raw message is built before the token is checked, so an error in building it is reported
    // ahead of a token error.
    auto raw = raw_message(payload, oauth_from_address(context));
    if (!raw) return std::unexpected(raw.error());
    auto token = clean_access_token(context);
    if (!token) return std::unexpected(token.error());
    return gmail::send_raw(*token, *raw);
  }
  if (context.provider == kMicrosoftMail) {
    auto token = clean_access_token(context);
    if (!token) return std::unexpected(token.error());
    return graph::send_message(*token, payload);
  }
  return std::unexpected(unsupported(context));
}

std::expected<std::vector<MailSenderAddress>, std::string> list_sender_addresses(const MailOAuthContext& context) {
  // Graph needs no request for this: the context's default sender is the whole list.
  if (context.provider == kMicrosoftMail) return std::vector<MailSenderAddress>{default_sender_address(context)};
  if (context.provider != kGoogleMail) return std::unexpected(unsupported(context));
  auto token = clean_access_token(context);
  if (!token) return std::unexpected(token.error());
  auto addresses = gmail::list_send_as(context, *token);
  if (!addresses) return addresses;
  // A send-as answer with no usable address still gives one sender, the account's default.
  if (addresses->empty()) addresses->push_back(default_sender_address(context));
  return addresses;
}

}  // namespace velmora::mail
