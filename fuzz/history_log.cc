// The history tool's log output, and the documents it reads back.
#include "domain/document.h"
#include "fuzz/fuzz_check.h"
#include "fuzz/input_parts.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto text = velmora::fuzz::as_text(data, size);
  (void)velmora::document::parse_history_log(text);
  (void)velmora::document::parse_frontmatter(text);
  (void)velmora::document::summary_text(std::string_view("note"), text);
  return 0;
}
