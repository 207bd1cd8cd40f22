/*
 * Walks the chunk list of an in-memory RIFF/WAVE file and returns a view into the same buffer
 * covering the first data chunk's body; read_le32 decodes each chunk's size field.
 */
#include "core/speech/wav_chunks.h"

#include <cstdint>

namespace velmora {

namespace {

std::uint32_t read_le32(std::string_view bytes, std::size_t at) {
  return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at])) |
         static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 1])) << 8 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 2])) << 16 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 3])) << 24;
}

}  // namespace

std::optional<std::string_view> find_wav_data_chunk(std::string_view file) {
  if (file.size() < 12 || file.substr(0, 4) != "RIFF" || file.substr(8, 4) != "WAVE") return std::nullopt;
  std::size_t offset = 12;
  // Each chunk starts with an 8-byte header: a 4-byte id, then a little-endian 32-bit size.
  while (file.size() - offset >= 8) {
    const std::string_view id = file.substr(offset, 4);
    const std::uint64_t size = read_le32(file, offset + 4);
    const std::size_t body = offset + 8;
    // For example, a 20-byte file with a chunk at 12 claiming size 10 has body 20 and nothing left
    // after it, so the walk fails.
    if (size > file.size() - body) return std::nullopt;
    if (id == "data") return file.substr(body, size);
    // The pad byte after an odd-sized body may be missing at the very end.
    const std::uint64_t next = body + size + (size & 1);
    if (next >= file.size()) return std::nullopt;
    offset = next;
  }
  return std::nullopt;
}

}  // namespace velmora
