#pragma once
// Reader for `.env` files.
//
// One KEY=VALUE per line; blank lines and lines starting with "#" are
// ignored; "export " before the key is allowed; spaces around "=" are allowed.
// Values:
//   unquoted       the rest of the line up to a "#" that follows white space,
//                  trailing white space removed; $VAR and ${VAR} substituted
//   'single'       literal, may span lines
//   "double"       \n \t \r \" \\ \$ \' escapes (other backslashes stay),
//                  $VAR and ${VAR} substituted, may span lines
// After a closing quote only white space or a "#" comment may follow.
// A variable reference takes the value from `lookup` first, then from the
// latest earlier entry of the same file, else the empty string. A line that
// breaks these rules is skipped and reading goes on with the next line.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora {

struct DotenvEntry {
  std::string key;
  std::string value;
  friend bool operator==(const DotenvEntry&, const DotenvEntry&) = default;
};

// Value of a variable defined outside the file (the process environment), or
// nullopt.
using DotenvLookup = std::function<std::optional<std::string>(std::string_view name)>;

// The entries of `content` in file order.
[[nodiscard]] std::vector<DotenvEntry> parse_dotenv(std::string_view content, const DotenvLookup& lookup);

}  // namespace velmora
