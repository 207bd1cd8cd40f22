#pragma once
// The RIFF/WAVE chunk walk that finds a recording's audio samples.

#include <optional>
#include <string_view>

namespace velmora {

// The body of the first "data" chunk of a RIFF/WAVE file whose body lies
// entirely inside the file, walking chunks from offset 12 (an odd-sized body
// is followed by one pad byte). Nothing when the header is not "RIFF"...
// "WAVE" or a chunk runs past the end before a data chunk is found. The
// format fields are not checked.
[[nodiscard]] std::optional<std::string_view> find_wav_data_chunk(std::string_view file);

}  // namespace velmora
