// Audio chunks arrive from the page as Base64 text.
#include "core/speech/base64.h"
#include "fuzz/fuzz_check.h"
#include "fuzz/input_parts.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto text = velmora::fuzz::as_text(data, size);
  // Strict decoding: every byte string has exactly one accepted text.
  if (auto bytes = velmora::decode_base64(text)) FUZZ_CHECK(velmora::encode_base64(*bytes) == text);
  auto round = velmora::decode_base64(velmora::encode_base64(text));
  FUZZ_CHECK(round && *round == text);
  return 0;
}
