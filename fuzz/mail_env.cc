// `.env.mail`: read as the user left it, and written back by the settings
// panel. Whatever value is saved must read back unchanged.
#include "fuzz/fuzz_check.h"
#include "fuzz/input_parts.h"
#include "mail-imap-smtp/settings.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto text = velmora::fuzz::as_text(data, size);
  (void)velmora::mail_imap_smtp::parse_mail_env(text);
  (void)velmora::mail_imap_smtp::unquote_env_value(text);

  const std::string line = "MAIL_IMAP_PASSWORD=" + velmora::mail_imap_smtp::quote_env_value(text) + "\n";
  auto values = velmora::mail_imap_smtp::parse_mail_env(line);
  FUZZ_CHECK(values.contains("MAIL_IMAP_PASSWORD"));
  FUZZ_CHECK(values["MAIL_IMAP_PASSWORD"] == text);
  return 0;
}
