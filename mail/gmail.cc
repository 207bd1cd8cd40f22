// Gmail over its REST API.

#include "mail/answers.h"
#include "mail/provider_http.h"
#include "mail/providers.h"
#include "mail/text.h"

namespace velmora::mail::gmail {

namespace {

using nlohmann::json;

// Takes the base from GMAIL_API_BASE_URL, or the public Gmail host when it is unset. The tests set
// the base with a trailing "/" and still see targets that begin "/gmail/v1", so the joined path
// does not get a doubled slash.
std::string api(std::string_view path) {
  return http::base_url_from_env("GMAIL_API_BASE_URL", "https://gmail.googleapis.com") + std::string(path);
}

// The suffix is "/" plus an id for a single message, "/send" for sending, and empty for the list.
std::string messages_url(std::string_view suffix = "") {
  return api("/gmail/v1/users/me/messages") + std::string(suffix);
}

// Each metadataHeaders pair is kept as a separate repeated query key, so the answer carries only
// these four headers. A failure keeps send_for_json's "Gmail message metadata" error text
// unchanged.
std::expected<MailEnvelope, std::string> fetch_envelope(const std::string& token, const std::string& id) {
  auto request = http::authorised("GET",
                                    http::with_query(messages_url("/" + id), {{"format", "metadata"},
                                                                              {"metadataHeaders", "Subject"},
                                                                              {"metadataHeaders", "From"},
                                                                              {"metadataHeaders", "To"},
                                                                              {"metadataHeaders", "Date"}}),
                                    token);
  auto answer = detail::send_for_json(request, "Gmail message metadata");
  if (!answer) return std::unexpected(answer.error());
  return envelope_from_metadata(*answer);
}

}  // namespace

// Makes one list request, capped at 20 ids under the given label, then one metadata request for
// each id in list order, so n ids cost n+1 requests. The first failed metadata request ends the
// loop and becomes the whole result. Ids after it are never asked for, and envelopes already
// fetched are dropped. A list with no ids gives an empty vector after one request.
std::expected<std::vector<MailEnvelope>, std::string> list_envelopes(const std::string& token,
                                                                     const std::string& folder) {
  auto request =
      http::authorised("GET", http::with_query(messages_url(), {{"maxResults", "20"}, {"labelIds", folder}}), token);
  auto answer = detail::send_for_json(request, "Gmail list");
  if (!answer) return std::unexpected(answer.error());
  std::vector<MailEnvelope> envelopes;
  for (const auto& id : listed_message_ids(*answer)) {
    auto envelope = fetch_envelope(token, id);
    if (!envelope) return std::unexpected(envelope.error());
    envelopes.push_back(std::move(*envelope));
  }
  return envelopes;
}

std::expected<std::string, std::string> read_message(const std::string& token, const std::string& id) {
  // format=full returns the whole MIME tree, which message_text searches for a usable text/plain
  // part.
  auto request = http::authorised("GET", http::with_query(messages_url("/" + id), {{"format", "full"}}), token);
  auto answer = detail::send_for_json(request, "Gmail message read");
  if (!answer) return std::unexpected(answer.error());
  return message_text(*answer);
}

std::expected<void, std::string> send_raw(const std::string& token, const std::string& raw) {
  auto request = http::authorised("POST", messages_url("/send"), token);
  request.headers.emplace_back("Content-Type", "application/json");
  // The raw message goes base64url-encoded as the only key of the JSON body. The tests check that
  // this text contains no '=' padding.
  request.body = json{{"raw", base64url_encode(raw)}}.dump();
  auto answer = detail::send_for_json(request, "Gmail send");
  // The answer is parsed only to detect failure; its content is not used.
  if (!answer) return std::unexpected(answer.error());
  return {};
}

std::expected<std::vector<MailSenderAddress>, std::string> list_send_as(const MailOAuthContext& context,
                                                                        const std::string& token) {
  auto request = http::authorised("GET", api("/gmail/v1/users/me/settings/sendAs"), token);
  auto answer = detail::send_for_json(request, "Gmail send-as");
  if (!answer) return std::unexpected(answer.error());
  // The result can be empty when no send-as address qualifies. The caller in mail.cc then puts the
  // account's default sender in its place.
  return send_as_addresses(context, *answer);
}

}  // namespace velmora::mail::gmail
