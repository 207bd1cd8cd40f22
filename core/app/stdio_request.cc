/*
 * Turns one --stdio input line into a StdioRequest; malformed JSON gives a request with no cmd
 * instead of throwing.
 */
#include "core/app/stdio_request.h"

namespace velmora {

StdioRequest parse_stdio_request(std::string_view line) {
  using Json = nlohmann::ordered_json;
  StdioRequest request;
  // Passing false turns off exceptions, so a parse failure yields a discarded value.
  Json value = Json::parse(line, nullptr, false);
  if (value.is_discarded() || !value.is_object()) return request;
  if (auto id = value.find("id"); id != value.end()) request.id = *id;
  auto cmd = value.find("cmd");
  if (cmd == value.end() || !cmd->is_string()) return request;
  request.cmd = cmd->get<std::string>();
  if (auto args = value.find("args"); args != value.end()) request.args = *args;
  return request;
}

}  // namespace velmora
