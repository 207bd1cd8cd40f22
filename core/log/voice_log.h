#pragma once
// The voice log: the core's one diagnostic log. Every line goes to the console
// and is appended to `voice.log` in the project directory, one message per
// line, without time stamp or level.

#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>

namespace velmora {

class VoiceLog {
 public:
  // `echo` receives each line too: standard output in the window app; the
  // headless transports pass standard error because their standard output
  // carries results.
  explicit VoiceLog(std::filesystem::path project_dir, std::FILE* echo = stdout);

  // Appends one line. Never fails: write errors are ignored.
  void append(std::string_view message) const;

  // Writes one line to the console stream only (standard output in the
  // window app), not to the file.
  void console(std::string_view line) const;

  // Builds "{context}: {cause}", appends it and returns it as an error string.
  [[nodiscard]] std::string logged_error(std::string_view context, std::string_view cause) const;

  [[nodiscard]] const std::filesystem::path& file() const { return file_; }

 private:
  std::filesystem::path file_;
  std::FILE* echo_;
};

}  // namespace velmora
