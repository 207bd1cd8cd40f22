// `.env` files, which a user edits by hand.
#include "core/env/dotenv.h"
#include "fuzz/fuzz_check.h"
#include "fuzz/input_parts.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The lookup answers only HOME; every other name comes back unset.
  auto lookup = [](std::string_view name) -> std::optional<std::string> {
    if (name == "HOME") return std::string("/home/user");
    return std::nullopt;
  };
  for (const auto& entry : velmora::parse_dotenv(velmora::fuzz::as_text(data, size), lookup)) {
    // Whatever the input, each parsed entry must have a non-empty key with no '=' in it.
    FUZZ_CHECK(!entry.key.empty());
    FUZZ_CHECK(entry.key.find('=') == std::string::npos);
  }
  return 0;
}
