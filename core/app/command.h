#pragma once
// How one command is declared: its name, execution class, argument keys with
// their types, and a body. Arguments are decoded by key, in the order of the
// declaration, before the body runs; the first failure is the call's
// argument error and the body does not run.

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/app/core_context.h"

namespace velmora {

using Json = nlohmann::ordered_json;

// One JSON value on success, one English sentence on failure.
using CommandResult = std::expected<Json, std::string>;

enum class Runs {
  inline_on_caller,  // runs on the thread that delivers the call, one after another
  pool,              // runs on the blocking pool; the answer comes later
};

// An argument key with the C++ type it decodes to.
template <typename T>
struct Arg {
  std::string_view key;
};

// The argument error texts of the window shell.
[[nodiscard]] std::string missing_key_error(std::string_view command, std::string_view key);
[[nodiscard]] std::string invalid_arg_error(std::string_view command, std::string_view key, std::string_view cause);

// Decoders: a key typed "X or null" may be absent or null; other keys are
// required. Record types provide `decode_command_arg(const Json&,
// std::type_identity<T>) -> std::expected<T, std::string>` next to their
// definition.
template <typename T>
struct ArgDecoder;

template <>
struct ArgDecoder<std::string> {
  static std::expected<std::string, std::string> decode(const Json& value);
  static constexpr bool optional = false;
};
template <>
struct ArgDecoder<std::optional<std::string>> {
  static std::expected<std::optional<std::string>, std::string> decode(const Json& value);
  static constexpr bool optional = true;
};
template <>
struct ArgDecoder<std::optional<std::int64_t>> {
  static std::expected<std::optional<std::int64_t>, std::string> decode(const Json& value);
  static constexpr bool optional = true;
};
template <>
struct ArgDecoder<std::optional<std::uint32_t>> {
  static std::expected<std::optional<std::uint32_t>, std::string> decode(const Json& value);
  static constexpr bool optional = true;
};
template <>
struct ArgDecoder<Json> {
  static std::expected<Json, std::string> decode(const Json& value) { return value; }
  static constexpr bool optional = false;
};
template <typename T>
struct ArgDecoder {
  static std::expected<T, std::string> decode(const Json& value) {
    return decode_command_arg(value, std::type_identity<T>{});
  }
  static constexpr bool optional = false;
};
template <typename T>
struct ArgDecoder<std::optional<T>> {
  static std::expected<std::optional<T>, std::string> decode(const Json& value) {
    if (value.is_null()) return std::optional<T>{};
    auto decoded = ArgDecoder<T>::decode(value);
    if (!decoded) return std::unexpected(decoded.error());
    return std::optional<T>(std::move(*decoded));
  }
  static constexpr bool optional = true;
};

template <typename T>
[[nodiscard]] std::expected<T, std::string> decode_arg(std::string_view command, const Json& args,
                                                       std::string_view key) {
  const Json* value = nullptr;
  if (args.is_object()) {
    auto it = args.find(key);
    if (it != args.end()) value = &*it;
  }
  if (value == nullptr) {
    if constexpr (ArgDecoder<T>::optional) {
      return T{};
    } else {
      return std::unexpected(missing_key_error(command, key));
    }
  }
  auto decoded = ArgDecoder<T>::decode(*value);
  if (!decoded) return std::unexpected(invalid_arg_error(command, key, decoded.error()));
  return decoded;
}

// A body with its decoded arguments, ready to run.
using BoundCall = std::function<CommandResult()>;

struct CommandSpec {
  std::string_view name;
  Runs runs;
  std::vector<std::string_view> arg_keys;
  // Decodes the arguments and binds them to the body.
  std::function<std::expected<BoundCall, std::string>(const Json& args, CoreContext& context)> bind;
  // Pool commands: whether "{name} task failed: {cause}" also goes to the log.
  bool log_task_failure = false;
};

namespace detail {
template <typename... Ts, std::size_t... I>
std::expected<std::tuple<Ts...>, std::string> decode_all([[maybe_unused]] std::string_view command,
                                                         [[maybe_unused]] const Json& args,
                                                         [[maybe_unused]] const std::tuple<Arg<Ts>...>& specs,
                                                         std::index_sequence<I...>) {
  std::tuple<std::optional<Ts>...> decoded;
  std::string error;
  bool ok = (... && [&] {
    auto value = decode_arg<Ts>(command, args, std::get<I>(specs).key);
    if (!value) {
      error = std::move(value.error());
      return false;
    }
    std::get<I>(decoded).emplace(std::move(*value));
    return true;
  }());
  if (!ok) return std::unexpected(std::move(error));
  return std::tuple<Ts...>(std::move(*std::get<I>(decoded))...);
}
}  // namespace detail

// Declares a command whose body is called as body(context, args...).
template <typename Body, typename... Ts>
[[nodiscard]] CommandSpec command(std::string_view name, Runs runs, Body body, Arg<Ts>... args) {
  CommandSpec spec{name, runs, {args.key...}, nullptr};
  spec.bind = [name, body, specs = std::tuple<Arg<Ts>...>(args...)](
                  const Json& raw, CoreContext& context) -> std::expected<BoundCall, std::string> {
    auto decoded = detail::decode_all(name, raw, specs, std::index_sequence_for<Ts...>{});
    if (!decoded) return std::unexpected(std::move(decoded.error()));
    return BoundCall([body, &context, values = std::move(*decoded)]() mutable -> CommandResult {
      return std::apply([&](auto&... v) -> CommandResult { return body(context, std::move(v)...); }, values);
    });
  };
  return spec;
}

}  // namespace velmora
