#pragma once
// Reading records out of JSON with the wording command callers already see
// ("missing field `summary`", "invalid type: integer `5`, expected a
// string").

#include <expected>
#include <initializer_list>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace velmora::json_decode {

using Json = nlohmann::ordered_json;

// "invalid type: integer `5`, expected a string"
[[nodiscard]] std::string invalid_type(const Json &found, std::string_view expected);

// The string member `key` of `object`; absent gives "missing field `key`".
[[nodiscard]] std::expected<std::string, std::string> required_string(const Json &object, std::string_view key);

// The string member `key` of `object`; absent or null gives nothing.
[[nodiscard]] std::expected<std::optional<std::string>, std::string> optional_string(const Json &object,
                                                                                     std::string_view key);

// Reads the named string members of the record `value` into their fields, in
// order. Not an object gives "invalid type: ..., expected struct {record}";
// otherwise the first missing or mistyped member is the error.
[[nodiscard]] std::expected<void, std::string> read_required_strings(
    const Json &value, std::string_view record, std::initializer_list<std::pair<const char *, std::string *>> fields);

}  // namespace velmora::json_decode
