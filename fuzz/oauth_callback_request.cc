// The raw request a browser (or anything else on this machine) sends to the
// OAuth callback listener.
#include "core/oauth/callback_request.h"
#include "fuzz/fuzz_check.h"
#include "fuzz/input_parts.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string target = velmora::oauth_callback_request_target(velmora::fuzz::as_text(data, size));
  FUZZ_CHECK(!target.empty());
  FUZZ_CHECK(target.find('\n') == std::string::npos);
  return 0;
}
