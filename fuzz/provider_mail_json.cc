// Gmail and Microsoft Graph mail answers.
#include <nlohmann/json.hpp>

#include "fuzz/fuzz_check.h"
#include "fuzz/input_parts.h"
#include "mail/answers.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Invalid JSON is skipped, so only the Gmail and Graph readers are fuzzed.
  auto answer = nlohmann::json::parse(velmora::fuzz::as_text(data, size), nullptr, false);
  if (answer.is_discarded()) return 0;
  namespace mail = velmora::mail;
  (void)mail::gmail::listed_message_ids(answer);
  (void)mail::gmail::envelope_from_metadata(answer);
  (void)mail::gmail::message_text(answer);
  // send_as_addresses takes a context; only the provider and account id are set, and both are
  // fixed.
  mail::MailOAuthContext context;
  context.provider = "gmail";
  context.account_id = "account";
  // Whatever the answer held, every sender returned must carry an address containing '@'.
  for (const auto& sender : mail::gmail::send_as_addresses(context, answer)) {
    FUZZ_CHECK(sender.sender_email.find('@') != std::string::npos);
  }
  (void)mail::graph::envelopes_from_list(answer);
  (void)mail::graph::message_body(answer);
  return 0;
}
