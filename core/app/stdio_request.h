#pragma once
// One request line of the --stdio protocol: {"id":N,"cmd":"name","args":{...}}.

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace velmora {

// The answer's error for a line that is not a request.
inline constexpr std::string_view kInvalidStdioRequest =
    "invalid request: expected {\"id\":N,\"cmd\":\"name\",\"args\":{...}} on one line";

struct StdioRequest {
  nlohmann::ordered_json id = nullptr;  // echoed in the answer; null when absent
  std::optional<std::string> cmd;       // nothing: the line is not a request
  nlohmann::ordered_json args = nlohmann::ordered_json::object();
};

// Parses one line (without its line feed). A line that is not a JSON object
// with a string "cmd" has no `cmd`, but keeps its "id" so the error answer can
// name it. Absent "args" are an empty object; other "args" are passed on as
// they are, for the dispatcher to refuse.
[[nodiscard]] StdioRequest parse_stdio_request(std::string_view line);

}  // namespace velmora
