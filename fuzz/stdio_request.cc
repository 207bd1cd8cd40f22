// The --stdio request line, as any program driving the core may write it.
#include "core/app/stdio_request.h"
#include "fuzz/fuzz_check.h"
#include "fuzz/input_parts.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto request = velmora::parse_stdio_request(velmora::fuzz::as_text(data, size));
  if (request.cmd) {
    // A request written back as one line reads back as the same request.
    const nlohmann::ordered_json line = {{"id", request.id}, {"cmd", *request.cmd}, {"args", request.args}};
    auto again = velmora::parse_stdio_request(line.dump());
    FUZZ_CHECK(again.cmd == request.cmd);
    FUZZ_CHECK(again.args == request.args && again.id == request.id);
  }
  // The answer echoes the id, so it must serialise whatever it holds.
  (void)request.id.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  return 0;
}
