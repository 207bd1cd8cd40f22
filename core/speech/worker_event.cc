/*
 * Converts one stdout line of the speech worker into a WorkerEvent, and turns a WorkerEvent into
 * its JSON payload. Parsing requires an object with a string type. It then reads each optional
 * field through read_optional, using an as_* converter that yields nothing on a wrong type.
 * speech_event_payload writes the same seven keys for every event, null for absent values, with
 * stability rounded to single precision by single_precision.
 */
#include "core/speech/worker_event.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace velmora {

namespace {

using Json = nlohmann::ordered_json;

// Names a value's JSON kind for error messages: signed and unsigned integers both read as
// "integer", and any kind not listed falls back to "value".
std::string json_kind(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return "boolean";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
      return "integer";
    case Json::value_t::number_float:
      return "floating point number";
    case Json::value_t::string:
      return "string";
    case Json::value_t::array:
      return "array";
    case Json::value_t::object:
      return "object";
    default:
      return "value";
  }
}

std::string wrong_type(std::string_view key, const Json& found, std::string_view expected) {
  return "invalid type for `" + std::string(key) + "`: " + json_kind(found) + ", expected " + std::string(expected);
}

// Reads an optional field; null and absence are the same. Returns false with
// `error` set when the field has the wrong type.
template <typename T, typename Convert>
bool read_optional(const Json& object, std::string_view key, std::optional<T>& out, std::string& error,
                   std::string_view expected, Convert convert) {
  auto it = object.find(key);
  // An explicit null returns true without touching out, exactly as a missing key does.
  if (it == object.end() || it->is_null()) return true;
  std::optional<T> value = convert(*it);
  if (!value) {
    error = wrong_type(key, *it, expected);
    return false;
  }
  out = std::move(value);
  return true;
}

std::optional<std::string> as_string(const Json& v) {
  if (!v.is_string()) return std::nullopt;
  return v.get<std::string>();
}

std::optional<bool> as_bool(const Json& v) {
  if (!v.is_boolean()) return std::nullopt;
  return v.get<bool>();
}

std::optional<float> as_float(const Json& v) {
  if (!v.is_number()) return std::nullopt;
  const double d = v.get<double>();
  // Out of single-precision range becomes infinity (and later null) rather
  // than an undefined conversion.
  if (d > std::numeric_limits<float>::max()) return std::numeric_limits<float>::infinity();
  if (d < -std::numeric_limits<float>::max()) return -std::numeric_limits<float>::infinity();
  return static_cast<float>(d);
}

std::optional<std::uint64_t> as_unsigned(const Json& v) {
  // Whole numbers may arrive as signed or unsigned. A float such as 1.5, or even 2.0, gives
  // nothing, and so does any negative value.
  if (v.is_number_unsigned()) return v.get<std::uint64_t>();
  if (v.is_number_integer() && v.get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(v.get<std::int64_t>());
  return std::nullopt;
}

// The shortest decimal form of a float, read back as a double so that the JSON
// writer prints those same digits.
Json single_precision(float value) {
  // NaN and the infinities, including those as_float makes from out-of-range numbers, become JSON
  // null.
  if (!std::isfinite(value)) return nullptr;
  char buffer[64];
  // Without a precision, to_chars writes the shortest digits that read back as the same float, so
  // 0.9f becomes "0.9"; one byte is held back for the terminator.
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer - 1, value);
  if (ec != std::errc()) return static_cast<double>(value);
  *end = '\0';
  return std::strtod(buffer, nullptr);
}

template <typename T>
Json or_null(const std::optional<T>& value) {
  if (!value) return nullptr;
  return *value;
}

}  // namespace

std::expected<WorkerEvent, std::string> parse_worker_event(std::string_view line) {
  Json object;
  try {
    object = Json::parse(line);
  } catch (const Json::exception& e) {
    // A parse error, or a number beyond a double (out_of_range): either way the
    // line is not a worker event. "[json.exception.parse_error.101] parse
    // error at ..." is reported without the tag.
    std::string_view what = e.what();
    // A message is trimmed only when it opens with "[" and contains "] "; any other message passes
    // through whole.
    if (auto close = what.find("] "); what.starts_with("[") && close != std::string_view::npos) {
      what.remove_prefix(close + 2);
    }
    return std::unexpected(std::string(what));
  }
  if (!object.is_object()) return std::unexpected("invalid type: " + json_kind(object) + ", expected an object");

  WorkerEvent event;
  auto type = object.find("type");
  // type is the one required field, and it is checked before the others, so a line missing it
  // reports that even when other fields are also wrong.
  if (type == object.end()) return std::unexpected(std::string("missing field `type`"));
  if (!type->is_string()) return std::unexpected(wrong_type("type", *type, "a string"));
  event.type = type->get<std::string>();

  std::string error;
  // && stops at the first failure, so error names the earliest bad field in this order and the
  // later fields stay unset.
  bool ok = read_optional(object, "text", event.text, error, "a string", as_string) &&
            read_optional(object, "isFinal", event.is_final, error, "a boolean", as_bool) &&
            read_optional(object, "stability", event.stability, error, "a number", as_float) &&
            read_optional(object, "message", event.message, error, "a string", as_string) &&
            read_optional(object, "chunks", event.chunks, error, "an unsigned integer", as_unsigned) &&
            read_optional(object, "bytes", event.bytes, error, "an unsigned integer", as_unsigned);
  if (!ok) return std::unexpected(std::move(error));
  return event;
}

WorkerEvent worker_stderr_event(std::string line) {
  WorkerEvent event;
  event.type = "error";
  event.message = std::move(line);
  return event;
}

// ordered_json keeps keys in insertion order, so the dump follows this order whatever order the
// input used.
nlohmann::ordered_json speech_event_payload(const WorkerEvent& event) {
  Json payload = Json::object();
  payload["eventType"] = event.type;
  payload["text"] = or_null(event.text);
  payload["isFinal"] = or_null(event.is_final);
  payload["stability"] = event.stability ? single_precision(*event.stability) : Json(nullptr);
  payload["message"] = or_null(event.message);
  payload["chunks"] = or_null(event.chunks);
  payload["bytes"] = or_null(event.bytes);
  return payload;
}

}  // namespace velmora
