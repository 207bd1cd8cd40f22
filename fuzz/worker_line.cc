// A line of the speech worker's standard output.
#include "core/speech/worker_event.h"
#include "fuzz/fuzz_check.h"
#include "fuzz/input_parts.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto event = velmora::parse_worker_event(velmora::fuzz::as_text(data, size));
  if (event) {
    // The event reaches the page as JSON text.
    (void)velmora::speech_event_payload(*event).dump(-1, ' ', false,
                                                     nlohmann::ordered_json::error_handler_t::replace);
  } else {
    FUZZ_CHECK(!event.error().starts_with("[json.exception"));
  }
  return 0;
}
