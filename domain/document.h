#pragma once
// Text rules of the document store and its history: which relative paths name
// a document, the front matter and title of a Markdown file, the sample
// document, and reading the history tool's output. No file is touched here.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::document {

// The sample document written when documents/welcome.md is missing (426
// bytes, ending with a line feed).
extern const std::string_view kWelcomeMarkdown;

// The plain components of a relative document path such as
// "documents/a/b.md" ("documents", "a", "b.md"), or the error of the first
// rule it breaks: "document path is required", "absolute document paths are
// not allowed", "document path must be a simple relative path", "document
// path must be under documents/", "document path must end with .md". Empty
// components and "." components after the first are dropped.
[[nodiscard]] std::expected<std::vector<std::string>, std::string> document_path_components(std::string_view path);

// The extension of a file name: the text after its last dot; none when the
// name has no dot or its only dot is its first character (".md" has none).
[[nodiscard]] std::optional<std::string_view> file_extension(std::string_view name);
// The file name without its extension.
[[nodiscard]] std::string_view file_stem(std::string_view name);

// The lines of a text: split at line feeds, a carriage return before a line
// feed dropped, and a line feed at the very end starting no further line.
[[nodiscard]] std::vector<std::string_view> split_lines(std::string_view text);

// True when `s` is well-formed UTF-8.
[[nodiscard]] bool is_valid_utf8(std::string_view s);
// The byte index of the first ill-formed sequence; nullopt for valid UTF-8.
[[nodiscard]] std::optional<std::size_t> first_invalid_utf8(std::string_view s);

// The three front-matter values the app reads; absent when no line sets them.
struct Frontmatter {
  std::optional<std::string> title;
  std::optional<std::string> layout;
  std::optional<std::string> status;
};

// Reads the block between a first line of exactly "---" and the next "---"
// line (or the end). Nothing else of the block is interpreted.
[[nodiscard]] Frontmatter parse_frontmatter(std::string_view markdown);

// Trims, strips double quotes then single quotes from both ends, trims again:
// "'a'" in double quotes gives a, and "it's" in double quotes gives it's.
[[nodiscard]] std::string clean_yaml_scalar(std::string_view value);

// The trimmed text of the first line that starts with "# ", front matter
// included; nullopt when there is none.
[[nodiscard]] std::optional<std::string> first_level_one_heading(std::string_view markdown);

// The text without a surrounding code fence: trimmed, and when it starts with
// three backticks, without its first line and without a last line of only
// three backticks.
[[nodiscard]] std::string strip_markdown_fence(std::string_view text);

// The summary fields that come from the file name and its text.
struct SummaryText {
  std::string id;
  std::string title;
  std::string layout;
  std::string status;
};

// `file_stem` is the file name without its extension, nullopt when it is not
// valid UTF-8 (the id is then "document").
[[nodiscard]] SummaryText summary_text(std::optional<std::string_view> file_stem, std::string_view markdown);

// The history path of a relative document path: the path without its leading
// "documents/"; "document path must be under documents/" when there is none.
[[nodiscard]] std::expected<std::string, std::string> document_history_relative_path(std::string_view relative_path);

// True for 4 to 64 ASCII letters, digits, "-" and "_".
[[nodiscard]] bool is_valid_history_id(std::string_view id);

struct HistoryEntry {
  std::string id;
  std::string description;
  friend bool operator==(const HistoryEntry&, const HistoryEntry&) = default;
};

// The history log printed as "{id}\t{first line of description}" lines. Lines
// without a tab, or with an empty id or description after trimming, are left
// out (an undescribed change never appears).
[[nodiscard]] std::vector<HistoryEntry> parse_history_log(std::string_view output);

}  // namespace velmora::document
