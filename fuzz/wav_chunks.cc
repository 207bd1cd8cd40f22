// The chunk walk over a WAV recording.
#include "core/speech/wav_chunks.h"
#include "fuzz/fuzz_check.h"
#include "fuzz/input_parts.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto file = velmora::fuzz::as_text(data, size);
  // A data chunk that is found must be a view into the input that starts after the 12-byte RIFF
  // header and ends within the file.
  if (auto audio = velmora::find_wav_data_chunk(file)) {
    FUZZ_CHECK(audio->data() >= file.data() + 12);
    FUZZ_CHECK(audio->data() + audio->size() <= file.data() + file.size());
  }
  return 0;
}
