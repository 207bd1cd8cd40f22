// The language model's answer to a document edit: a replacement list, a
// fenced text or anything else. Input: the selection, NUL, the answer.
#include "domain/document_edit.h"
#include "fuzz/fuzz_check.h"
#include "fuzz/input_parts.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto parts = velmora::fuzz::split_parts(velmora::fuzz::as_text(data, size), 2);
  auto result = velmora::document::edit_from_answer(parts[0], parts[1]);
  if (result.patch) {
    FUZZ_CHECK(result.patch->starts_with("*** Begin Manuscript Patch\n"));
    FUZZ_CHECK(result.patch->ends_with("\n*** End Manuscript Patch"));
  }
  return 0;
}
