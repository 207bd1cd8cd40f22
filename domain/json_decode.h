#pragma once
// Reading records out of JSON with the wording command callers already see
// ("missing field `summary`", "invalid type: integer `5`, expected a
// string").

#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace velmora::json_decode {

using Json = nlohmann::ordered_json;

// "invalid type: integer `5`, expected a string"
[[nodiscard]] std::string invalid_type(const Json &found, std::string_view expected);

// The string member `key` of `object`; absent gives "missing field `key`".
[[nodiscard]] std::expected<std::string, std::string> required_string(const Json &object, std::string_view key);

// The string member `key` of `object`; absent or null gives nothing.
[[nodiscard]] std::expected<std::optional<std::string>, std::string> optional_string(const Json &object,
                                                                                     std::string_view key);

}  // namespace velmora::json_decode
