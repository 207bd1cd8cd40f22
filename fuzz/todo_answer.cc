// The language model's answer to the todo extraction prompt.
#include "domain/todo.h"
#include "fuzz/fuzz_check.h"
#include "fuzz/input_parts.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto drafts = velmora::todo::parse_todo_drafts(velmora::fuzz::as_text(data, size));
  if (drafts) {
    (void)velmora::todo::to_json(*drafts).dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  }
  return 0;
}
