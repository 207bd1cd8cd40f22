/*
 * Pure string rules for the document store: validating relative document paths, splitting lines,
 * checking UTF-8, reading a few front-matter keys and the first heading to fill summary fields,
 * removing code fences, mapping a document path to its history path, and parsing history log
 * lines. The functions build on one another: `summary_text` uses `parse_frontmatter` and
 * `first_level_one_heading`, and both of those walk the result of `split_lines`.
 */
#include "domain/document.h"

#include "domain/text.h"

namespace velmora::document {

const std::string_view kWelcomeMarkdown =
    "---\n"
    "title: \"ドキュメント編集メモ\"\n"
    "layout: \"SimpleArticleLayout\"\n"
    "status: \"draft\"\n"
    "---\n"
    "\n"
    "# ドキュメント編集メモ\n"
    "\n"
    "Markdownを直接編集しながら、プロンプトでAI編集案を作れます。\n"
    "\n"
    "## 最初のチェック項目\n"
    "\n"
    "- Markdown本文は `documents/*.md` に保存する\n"
    "- 短期履歴はブラウザローカルに保持する\n"
    "- 保存済み履歴はjjのチェックポイントで管理する\n";

namespace {

constexpr std::string_view kFrontmatterFence = "---";

}  // namespace

std::optional<std::string_view> file_extension(std::string_view name) {
  auto dot = name.rfind('.');
  // A dot at index 0 marks a hidden name, so ".md" has no extension; "a.tar.gz" gives "gz" and
  // "notes." gives an empty extension.
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return name.substr(dot + 1);
}

std::string_view file_stem(std::string_view name) {
  auto dot = name.rfind('.');
  // Same dot rule as `file_extension`, so ".md" stays ".md" and "a.tar.gz" becomes "a.tar".
  if (dot == std::string_view::npos || dot == 0) return name;
  return name.substr(0, dot);
}

std::expected<std::vector<std::string>, std::string> document_path_components(std::string_view path) {
  if (text::is_blank(path)) return std::unexpected(std::string("document path is required"));
  if (path.starts_with('/')) return std::unexpected(std::string("absolute document paths are not allowed"));

  std::vector<std::string> components;
  bool first = true;
  std::size_t start = 0;
  // The `<=` lets a path ending in "/" yield a final empty part, which is skipped; start then
  // passes the size and the loop ends.
  while (start <= path.size()) {
    auto end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    std::string_view part = path.substr(start, end - start);
    start = end + 1;
    if (part.empty()) continue;
    if (part == "..") return std::unexpected(std::string("document path must be a simple relative path"));
    if (part == ".") {
      // A "." is refused only before any real component, so "./documents/a.md" fails while
      // "documents/./a.md" gives documents, a.md.
      if (first) return std::unexpected(std::string("document path must be a simple relative path"));
      continue;
    }
    first = false;
    components.emplace_back(part);
  }
  // Example: "documents//x.md" gives documents, x.md, while "notes/x.md" fails here.
  if (components.empty() || components.front() != "documents") {
    return std::unexpected(std::string("document path must be under documents/"));
  }
  // The comparison is case-sensitive and a missing extension never equals "md", so "a.MD" and
  // "documents/md" are refused.
  if (file_extension(components.back()) != "md") return std::unexpected(std::string("document path must end with .md"));
  return components;
}

std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  // Empty text yields no lines, and a lone "\n" yields one empty line.
  while (start < text.size()) {
    auto end = text.find('\n', start);
    std::string_view line = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    // Only a carriage return directly before a line feed is dropped; one at the end of an
    // unterminated last line is kept.
    if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return lines;
}

std::optional<std::size_t> first_invalid_utf8(std::string_view s) {
  for (std::size_t pos = 0; pos < s.size();) {
    auto decoded = text::decode_at(s, pos);
    // Reports the index where decoding failed; a valid sequence advances the index by its decoded
    // length.
    if (!decoded.valid) return pos;
    pos += decoded.length;
  }
  return std::nullopt;
}

bool is_valid_utf8(std::string_view s) { return !first_invalid_utf8(s).has_value(); }

std::string clean_yaml_scalar(std::string_view value) {
  std::string_view v = text::trim(value);
  while (v.starts_with('"')) v.remove_prefix(1);
  while (v.ends_with('"')) v.remove_suffix(1);
  while (v.starts_with('\'')) v.remove_prefix(1);
  while (v.ends_with('\'')) v.remove_suffix(1);
  return std::string(text::trim(v));
}

Frontmatter parse_frontmatter(std::string_view markdown) {
  Frontmatter front;
  auto lines = split_lines(markdown);
  // The opening fence must be exactly the first line, with no leading spaces; later lines, the
  // closing fence included, are compared after trimming.
  if (lines.empty() || lines.front() != kFrontmatterFence) return front;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    std::string_view line = text::trim(lines[i]);
    if (line == kFrontmatterFence) break;
    // Matches the key at the start of the trimmed line, so "title:x" works without a space; a
    // later line for the same key overwrites an earlier one.
    auto take = [&line](std::string_view key, std::optional<std::string>& field) {
      if (!line.starts_with(key)) return false;
      field = clean_yaml_scalar(line.substr(key.size()));
      return true;
    };
    // The `||` chain stops at the first key that matches the line.
    take("title:", front.title) || take("layout:", front.layout) || take("status:", front.status);
  }
  return front;
}

std::optional<std::string> first_level_one_heading(std::string_view markdown) {
  for (std::string_view line : split_lines(markdown)) {
    // "#Title" without a space and "## Sub" do not count as level-one headings.
    if (line.starts_with("# ")) return std::string(text::trim(line.substr(2)));
  }
  return std::nullopt;
}

std::string strip_markdown_fence(std::string_view text) {
  std::string_view trimmed = text::trim(text);
  if (!trimmed.starts_with("```")) return std::string(trimmed);
  auto first_break = trimmed.find('\n');
  // A fence with no line break, such as "```json", leaves an empty result.
  if (first_break == std::string_view::npos) return std::string();
  auto lines = split_lines(trimmed.substr(first_break + 1));
  // Only the last line is checked, so a closing fence followed by more text stays in.
  if (!lines.empty() && text::trim(lines.back()) == "```") lines.pop_back();
  std::string joined;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) joined.push_back('\n');
    joined.append(lines[i]);
  }
  return std::string(text::trim(joined));
}

SummaryText summary_text(std::optional<std::string_view> file_stem, std::string_view markdown) {
  Frontmatter front = parse_frontmatter(markdown);
  SummaryText summary;
  // The title falls back from front matter to the first heading and then to the id; an empty value
  // at one step passes on to the next.
  summary.id = file_stem ? std::string(*file_stem) : std::string("document");
  if (front.title && !front.title->empty()) {
    summary.title = *front.title;
  } else if (auto heading = first_level_one_heading(markdown); heading && !heading->empty()) {
    summary.title = std::move(*heading);
  } else {
    summary.title = summary.id;
  }
  summary.layout = front.layout && !front.layout->empty() ? *front.layout : std::string("SimpleArticleLayout");
  summary.status = front.status && !front.status->empty() ? *front.status : std::string("draft");
  return summary;
}

std::expected<std::string, std::string> document_history_relative_path(std::string_view relative_path) {
  constexpr std::string_view kPrefix = "documents/";
  // "documents/" alone or followed only by blanks is refused; "documents/a/b.md" maps to "a/b.md"
  // with no further checks.
  if (!relative_path.starts_with(kPrefix) || text::is_blank(relative_path.substr(kPrefix.size()))) {
    return std::unexpected(std::string("document path must be under documents/"));
  }
  return std::string(relative_path.substr(kPrefix.size()));
}

bool is_valid_history_id(std::string_view id) {
  if (id.size() < 4 || id.size() > 64) return false;
  for (char c : id) {
    // The character ranges are ASCII only, so any byte of a multibyte character fails.
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

std::vector<HistoryEntry> parse_history_log(std::string_view output) {
  std::vector<HistoryEntry> entries;
  for (std::string_view line : split_lines(output)) {
    auto tab = line.find('\t');
    if (tab == std::string_view::npos) continue;
    // Only the first tab splits: "abc\tfix\tmore" gives id "abc" and description "fix\tmore"
    // before trimming.
    std::string_view id = text::trim(line.substr(0, tab));
    std::string_view description = text::trim(line.substr(tab + 1));
    if (id.empty() || description.empty()) continue;
    entries.push_back({std::string(id), std::string(description)});
  }
  return entries;
}

}  // namespace velmora::document
