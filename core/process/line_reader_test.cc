/*
 * Checks LineReader on real pipe output: printf writes each case's input and read_lines collects
 * lines until nullopt. Every case runs with a 3-byte buffer, which forces lines to be put together
 * across many reads, and with the 8192 default.
 */
#include "core/process/line_reader.h"

#include <gtest/gtest.h>

#include <vector>

#include "core/process/child_process.h"

namespace velmora {
namespace {

std::vector<std::string> read_lines(std::string_view printf_format, std::size_t buffer_size) {
  ProcessSpec spec;
  spec.program = "printf";
  // The input is printf's format, so it cannot contain '%' or backslashes, which printf would
  // interpret.
  spec.args = {std::string(printf_format)};
  auto child = ChildProcess::spawn(spec);
  EXPECT_TRUE(child.has_value());
  LineReader reader(child->take_stdout(), buffer_size);
  std::vector<std::string> lines;
  while (true) {
    auto line = reader.next_line();
    EXPECT_TRUE(line.has_value());
    // The loop stops on a read error as well as at end of stream, so a failing reader cannot loop
    // forever.
    if (!line || !line->has_value()) break;
    lines.push_back(**line);
  }
  return lines;
}

TEST(LineReader, SplitsLines) {
  // At 20000 bytes this line is longer than both buffer sizes, so it is assembled across several
  // reads.
  const std::string long_line(20000, 'x');
  struct Case {
    const char* name;
    std::string input;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"plain lines", "a\nb\n", {"a", "b"}},
      {"carriage return before newline is dropped", "a\r\nb\r\n", {"a", "b"}},
      {"lone carriage return stays", "a\rb\n", {"a\rb"}},
      {"last line without newline", "a\nlast", {"a", "last"}},
      {"empty lines", "\n\nx\n", {"", "", "x"}},
      {"nothing", "", {}},
      {"line longer than the buffer", long_line + "\nend\n", {long_line, "end"}},
  };
  for (const auto& c : cases) {
    for (std::size_t buffer : {std::size_t{3}, std::size_t{8192}}) {
      EXPECT_EQ(read_lines(c.input, buffer), c.lines) << c.name << " with buffer " << buffer;
    }
  }
}

}  // namespace
}  // namespace velmora
