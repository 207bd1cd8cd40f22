#include "core/app/command.h"

#include <limits>

namespace velmora {

std::string missing_key_error(std::string_view command, std::string_view key) {
  return std::string("command ").append(command).append(" missing required key ").append(key);
}

std::string invalid_arg_error(std::string_view command, std::string_view key, std::string_view cause) {
  return std::string("invalid args `").append(key).append("` for command `").append(command).append("`: ").append(cause);
}

std::string invalid_type(const Json& found, std::string_view expected) {
  std::string what;
  switch (found.type()) {
    case Json::value_t::null: what = "null"; break;
    case Json::value_t::boolean: what = found.get<bool>() ? "boolean `true`" : "boolean `false`"; break;
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned: what = "integer `" + found.dump() + "`"; break;
    case Json::value_t::number_float: what = "floating point `" + found.dump() + "`"; break;
    case Json::value_t::string:
      what = "string " + found.dump(-1, ' ', false, Json::error_handler_t::replace);
      break;
    case Json::value_t::array: what = "sequence"; break;
    case Json::value_t::object: what = "map"; break;
    default: what = "value"; break;
  }
  return "invalid type: " + what + ", expected " + std::string(expected);
}

std::expected<std::string, std::string> ArgDecoder<std::string>::decode(const Json& value) {
  if (!value.is_string()) return std::unexpected(invalid_type(value, "a string"));
  return value.get<std::string>();
}

std::expected<std::optional<std::string>, std::string> ArgDecoder<std::optional<std::string>>::decode(
    const Json& value) {
  if (value.is_null()) return std::optional<std::string>{};
  if (!value.is_string()) return std::unexpected(invalid_type(value, "a string"));
  return value.get<std::string>();
}

std::expected<std::optional<std::int64_t>, std::string> ArgDecoder<std::optional<std::int64_t>>::decode(
    const Json& value) {
  if (value.is_null()) return std::optional<std::int64_t>{};
  if (value.is_number_integer() && !value.is_number_unsigned()) return value.get<std::int64_t>();
  if (value.is_number_unsigned()) {
    auto u = value.get<std::uint64_t>();
    if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return static_cast<std::int64_t>(u);
    }
    return std::unexpected("invalid value: integer `" + std::to_string(u) + "`, expected i64");
  }
  return std::unexpected(invalid_type(value, "i64"));
}

}  // namespace velmora
