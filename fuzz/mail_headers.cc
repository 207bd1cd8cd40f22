// A message the user composes: no field may add or break a header line.
// Input: from, to, cc, subject, body, separated by NULs.
#include <string>

#include "fuzz/fuzz_check.h"
#include "fuzz/input_parts.h"
#include "mail/text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto input = velmora::fuzz::as_text(data, size);
  // Missing parts come back empty, so an input with no NUL fills only the sender, parts[0].
  auto parts = velmora::fuzz::split_parts(input, 5);
  velmora::mail::MailSendPayload payload;
  payload.to = {std::string(parts[1])};
  payload.cc = {std::string(parts[2])};
  payload.subject = std::string(parts[3]);
  payload.body = std::string(parts[4]);
  // When the builder refuses the payload, no message exists and the header checks are skipped, but
  // the Base64url checks below still run.
  if (auto message = velmora::mail::raw_message(payload, parts[0])) {
    const std::string_view text = *message;
    // The first blank line ends the header block, and a message without one fails.
    const auto end = text.find("\n\n");
    FUZZ_CHECK(end != std::string_view::npos);
    std::string_view headers = text.substr(0, end);
    int lines = 0;
    // Using `<=` makes the last header line, which has no trailing newline, get checked too.
    for (std::size_t start = 0; start <= headers.size();) {
      auto stop = headers.find('\n', start);
      if (stop == std::string_view::npos) stop = headers.size();
      const std::string_view line = headers.substr(start, stop - start);
      FUZZ_CHECK(line.find('\r') == std::string_view::npos);
      // Every line must begin with one of these names, so text that a field pushed onto a new line
      // shows up as an unknown line.
      const bool known = line.starts_with("From: ") || line.starts_with("To: ") || line.starts_with("Subject: ") ||
                         line.starts_with("Cc: ") || line.starts_with("Bcc: ") ||
                         line.starts_with("Content-Type: ") || line.starts_with("Content-Transfer-Encoding: ");
      FUZZ_CHECK(known);
      ++lines;
      start = stop + 1;
    }
    // Whatever the fields hold, the header block must have between five and seven lines.
    FUZZ_CHECK(lines >= 5 && lines <= 7);
  }
  // Decoding is strict: any text that decodes must be the one encoding of its bytes, and any bytes
  // must survive an encode followed by a decode.
  auto decoded = velmora::mail::base64url_decode(input);
  if (decoded) FUZZ_CHECK(velmora::mail::base64url_encode(*decoded) == input);
  auto round = velmora::mail::base64url_decode(velmora::mail::base64url_encode(input));
  FUZZ_CHECK(round && *round == input);
  return 0;
}
