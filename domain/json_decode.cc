/*
 * Builds decode errors in one fixed wording. invalid_type describes the JSON value that was found,
 * and the readers use it when a member exists but has the wrong type. They write the missing-field
 * message themselves. read_required_strings first checks that the record is an object, then reads
 * each listed key in order and stops at the first error.
 */
#include "domain/json_decode.h"

namespace velmora::json_decode {

// Signed and unsigned integers both read "integer". Arrays and objects are named without their
// contents. Strings are dumped with quotes and escapes, so "x" shows as string "x".
std::string invalid_type(const Json &found, std::string_view expected) {
  std::string what;
  switch (found.type()) {
    case Json::value_t::null:
      what = "null";
      break;
    case Json::value_t::boolean:
      what = found.get<bool>() ? "boolean `true`" : "boolean `false`";
      break;
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
      what = "integer `" + found.dump() + "`";
      break;
    case Json::value_t::number_float:
      what = "floating point `" + found.dump() + "`";
      break;
    case Json::value_t::string:
      // Replace mode makes dump write U+FFFD for invalid UTF-8 instead of throwing while the
      // message is built.
      what = "string " + found.dump(-1, ' ', false, Json::error_handler_t::replace);
      break;
    case Json::value_t::array:
      what = "sequence";
      break;
    case Json::value_t::object:
      what = "map";
      break;
    default:
      what = "value";
      break;
  }
  return "invalid type: " + what + ", expected " + std::string(expected);
}

std::expected<std::string, std::string> required_string(const Json &object, std::string_view key) {
  auto it = object.find(key);
  if (it == object.end()) return std::unexpected("missing field `" + std::string(key) + "`");
  if (!it->is_string()) return std::unexpected(invalid_type(*it, "a string"));
  return it->get<std::string>();
}

std::expected<std::optional<std::string>, std::string> optional_string(const Json &object, std::string_view key) {
  auto it = object.find(key);
  // A null member is treated the same as an absent one.
  if (it == object.end() || it->is_null()) return std::optional<std::string>{};
  if (!it->is_string()) return std::unexpected(invalid_type(*it, "a string"));
  return std::optional<std::string>(it->get<std::string>());
}

std::expected<void, std::string> read_required_strings(
    const Json &value, std::string_view record, std::initializer_list<std::pair<const char *, std::string *>> fields) {
  // Checked before any key lookup, so a non-object is reported as a type error and not as its
  // first missing field.
  if (!value.is_object()) return std::unexpected(invalid_type(value, "struct " + std::string(record)));
  for (const auto &[key, field] : fields) {
    auto text = required_string(value, key);
    // Fields already read keep their new values when a later key fails, so the caller's record may
    // be partly overwritten.
    if (!text) return std::unexpected(std::move(text.error()));
    *field = std::move(*text);
  }
  return {};
}

}  // namespace velmora::json_decode
