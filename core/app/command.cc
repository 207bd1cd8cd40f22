/*
 * Builds the argument error texts and decodes the primitive argument types of commands: strings,
 * optional strings and optional integers. Each decoder returns only the cause, which decode_arg
 * wraps with invalid_arg_error, and a null value is read as an absent optional.
 */
#include "core/app/command.h"

#include <limits>

#include "domain/json_decode.h"

namespace velmora {

// Example: command "x" and key "y" give "command x missing required key y".
std::string missing_key_error(std::string_view command, std::string_view key) {
  return std::string("command ").append(command).append(" missing required key ").append(key);
}

// Example: key "a", command "b" and cause "c" give "invalid args `a` for command `b`: c".
std::string invalid_arg_error(std::string_view command, std::string_view key, std::string_view cause) {
  return std::string("invalid args `").append(key).append("` for command `").append(command).append("`: ").append(cause);
}

std::expected<std::string, std::string> ArgDecoder<std::string>::decode(const Json& value) {
  if (!value.is_string()) return std::unexpected(json_decode::invalid_type(value, "a string"));
  return value.get<std::string>();
}

std::expected<std::optional<std::string>, std::string> ArgDecoder<std::optional<std::string>>::decode(
    const Json& value) {
  // A null value means no value here; an absent key is handled by decode_arg and never reaches
  // this decoder.
  if (value.is_null()) return std::optional<std::string>{};
  if (!value.is_string()) return std::unexpected(json_decode::invalid_type(value, "a string"));
  return value.get<std::string>();
}

std::expected<std::optional<std::int64_t>, std::string> ArgDecoder<std::optional<std::int64_t>>::decode(
    const Json& value) {
  if (value.is_null()) return std::optional<std::int64_t>{};
  // Signed values, including negatives, convert directly; parsed non-negative integers are stored
  // as unsigned and take the range check below.
  if (value.is_number_integer() && !value.is_number_unsigned()) return value.get<std::int64_t>();
  if (value.is_number_unsigned()) {
    auto u = value.get<std::uint64_t>();
    // Example: 9223372036854775807 passes, while 9223372036854775808 is refused with that integer
    // in the message.
    if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return static_cast<std::int64_t>(u);
    }
    return std::unexpected("invalid value: integer `" + std::to_string(u) + "`, expected i64");
  }
  return std::unexpected(json_decode::invalid_type(value, "i64"));
}

std::expected<std::optional<std::uint32_t>, std::string> ArgDecoder<std::optional<std::uint32_t>>::decode(
    const Json& value) {
  if (value.is_null()) return std::optional<std::uint32_t>{};
  // Floats, strings and booleans fail here, so 1.0 is not accepted as 1.
  if (!value.is_number_integer()) return std::unexpected(json_decode::invalid_type(value, "u32"));
  // Parsed text holds non-negative numbers as unsigned; values built in code
  // may hold them as signed.
  const bool in_range = value.is_number_unsigned()
                            ? value.get<std::uint64_t>() <= std::numeric_limits<std::uint32_t>::max()
                            : value.get<std::int64_t>() >= 0 &&
                                  value.get<std::int64_t>() <= std::numeric_limits<std::uint32_t>::max();
  // Once the range holds, the value is non-negative, so reading it as uint64 works for both signed
  // and unsigned storage; -1 and 4294967296 both fail the check above.
  if (in_range) return static_cast<std::uint32_t>(value.get<std::uint64_t>());
  return std::unexpected("invalid value: integer `" + value.dump() + "`, expected u32");
}

}  // namespace velmora
