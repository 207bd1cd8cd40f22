// The mail client's JSON answers: envelope lists and messages.
#include <nlohmann/json.hpp>

#include "fuzz/fuzz_check.h"
#include "fuzz/input_parts.h"
#include "mail-imap-smtp/message.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Parsing with exceptions off turns malformed JSON into a discarded value, which is skipped so
  // that only the mail parsers are exercised.
  auto answer = nlohmann::json::parse(velmora::fuzz::as_text(data, size), nullptr, false);
  if (answer.is_discarded()) return 0;
  // The results are thrown away; only a crash or a sanitizer report fails the input.
  for (const auto& envelope : velmora::mail_imap_smtp::parse_envelopes(answer)) (void)envelope;
  (void)velmora::mail_imap_smtp::message_text(answer);
  return 0;
}
