/*
 * Parses .env text into key/value entries in file order. parse_dotenv first turns CRLF pairs into
 * LF. A Parser then walks the text with a single cursor, pos_, one line or one multi-line quoted
 * value at a time. When a line fails, it jumps to the end of the line where that entry began and
 * carries on. Values go through parse_unquoted or parse_double_quoted, which call substitute for $
 * references. resolve checks the lookup callback first, then earlier_, which holds the values of
 * entries already accepted.
 */
#include "core/env/dotenv.h"

#include <map>

namespace velmora {

namespace {

// Only space and tab count as blanks; U+3000 and other white space stay part of a value.
bool is_blank_char(char c) { return c == ' ' || c == '\t'; }
bool is_name_start(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
bool is_name_char(char c) { return is_name_start(c) || (c >= '0' && c <= '9'); }
// Keys may contain dots but reference names may not, so "$OUTSIDE.bak" stops at the dot.
bool is_key_char(char c) { return is_name_char(c) || c == '.'; }

std::string normalize_newlines(std::string_view content) {
  std::string out;
  out.reserve(content.size());
  for (std::size_t i = 0; i < content.size(); ++i) {
    // Only a CR directly before an LF is dropped; a lone CR stays. After this the parser needs to
    // handle '\n' only.
    if (content[i] == '\r' && i + 1 < content.size() && content[i + 1] == '\n') continue;
    out.push_back(content[i]);
  }
  return out;
}

class Parser {
 public:
  Parser(std::string_view text, const DotenvLookup& lookup) : text_(text), lookup_(lookup) {}

  std::vector<DotenvEntry> parse() {
    // Skips a three-byte prefix, the case the tests call a byte order mark.
    if (text_.starts_with("\xEF\xBB\xBF")) pos_ = 3;
    std::vector<DotenvEntry> entries;
    while (pos_ < text_.size()) {
      const std::size_t line_start = pos_;
      std::optional<DotenvEntry> entry;
      // A failed entry rewinds to the end of the line where it began. For "A='x\nB=2\n" the quote
      // search fails, pos_ becomes 4, and B=2 is still parsed.
      if (!parse_line(entry)) {
        pos_ = end_of_line(line_start);
      }
      if (pos_ < text_.size() && text_[pos_] == '\n') ++pos_;
      if (entry) {
        // earlier_ is updated only after the whole entry parses, so "A=$A" sees the previous A. A
        // later duplicate replaces the value that following lines see.
        earlier_[entry->key] = entry->value;
        entries.push_back(std::move(*entry));
      }
    }
    return entries;
  }

 private:
  std::size_t end_of_line(std::size_t from) const {
    std::size_t newline = text_.find('\n', from);
    return newline == std::string_view::npos ? text_.size() : newline;
  }
  bool at_end_of_line() const { return pos_ >= text_.size() || text_[pos_] == '\n'; }
  // Returns '\0' at the end, which fails every character test, so callers need no separate bounds
  // check.
  char peek() const { return pos_ < text_.size() ? text_[pos_] : '\0'; }
  void skip_blanks() {
    while (pos_ < text_.size() && is_blank_char(text_[pos_])) ++pos_;
  }

  // Leaves pos_ at the newline (or end) that ends the entry. Returns false for
  // a line that cannot be parsed.
  bool parse_line(std::optional<DotenvEntry>& entry) {
    skip_blanks();
    if (at_end_of_line() || peek() == '#') {
      pos_ = end_of_line(pos_);
      return true;
    }
    // "export" counts as a prefix only when a blank follows it, so "export=1" defines a key named
    // export.
    if (text_.substr(pos_).starts_with("export") && pos_ + 6 < text_.size() && is_blank_char(text_[pos_ + 6])) {
      pos_ += 6;
      skip_blanks();
    }
    if (!is_name_start(peek())) return false;
    const std::size_t key_start = pos_;
    while (pos_ < text_.size() && is_key_char(text_[pos_])) ++pos_;
    std::string key(text_.substr(key_start, pos_ - key_start));
    skip_blanks();
    // A key stops at the first character that is not a key character. For "MY-KEY=x" it stops at
    // '-', and the line fails here.
    if (peek() != '=') return false;
    ++pos_;
    // Captured before skip_blanks consumes the blank, so parse_unquoted can keep the '#' in "B=#x"
    // but treat "C= #c" as a comment with an empty value.
    const bool space_before_value = pos_ < text_.size() && is_blank_char(text_[pos_]);
    skip_blanks();

    std::string value;
    if (peek() == '\'') {
      ++pos_;
      // The search crosses newlines, so a single-quoted value may span lines. Its text is taken
      // with no escapes and no substitution.
      std::size_t close = text_.find('\'', pos_);
      if (close == std::string_view::npos) return false;
      value = text_.substr(pos_, close - pos_);
      pos_ = close + 1;
      if (!only_comment_follows()) return false;
    } else if (peek() == '"') {
      ++pos_;
      if (!parse_double_quoted(value)) return false;
      if (!only_comment_follows()) return false;
    } else {
      if (!parse_unquoted(value, space_before_value)) return false;
    }
    entry = DotenvEntry{std::move(key), std::move(value)};
    return true;
  }

  bool only_comment_follows() {
    skip_blanks();
    if (peek() == '#') pos_ = end_of_line(pos_);
    return at_end_of_line();
  }

  bool parse_unquoted(std::string& value, bool after_blank) {
    // An unquoted value never goes past the end of its line.
    const std::size_t line_end = end_of_line(pos_);
    std::string_view raw = text_.substr(pos_, line_end - pos_);
    pos_ = line_end;
    // A "#" starts a comment only after white space, so "a#b" keeps its "#".
    std::size_t cut = raw.size();
    for (std::size_t i = 0; i < raw.size(); ++i) {
      if (raw[i] == '#' && (i == 0 ? after_blank : is_blank_char(raw[i - 1]))) {
        cut = i;
        break;
      }
    }
    raw = raw.substr(0, cut);
    while (!raw.empty() && is_blank_char(raw.back())) raw.remove_suffix(1);
    for (std::size_t i = 0; i < raw.size();) {
      if (raw[i] == '$') {
        // Only a malformed ${...} fails; the whole line is then dropped.
        if (!substitute(raw, i, value)) return false;
      } else {
        value.push_back(raw[i++]);
      }
    }
    return true;
  }

  bool parse_double_quoted(std::string& value) {
    while (pos_ < text_.size()) {
      char c = text_[pos_];
      if (c == '"') {
        ++pos_;
        return true;
      }
      if (c == '\\' && pos_ + 1 < text_.size()) {
        char next = text_[pos_ + 1];
        switch (next) {
          case 'n':
            value.push_back('\n');
            break;
          case 't':
            value.push_back('\t');
            break;
          case 'r':
            value.push_back('\r');
            break;
          case '"':
          case '\\':
          case '$':
          case '\'':
            value.push_back(next);
            break;
          default:
            value.push_back('\\');
            value.push_back(next);
            break;
        }
        pos_ += 2;
      } else if (c == '$') {
        std::size_t i = pos_;
        // substitute advances its index argument, so the position is copied in and written back.
        if (!substitute(text_, i, value)) return false;
        pos_ = i;
      } else {
        value.push_back(c);
        ++pos_;
      }
    }
    // Reaching the end without a quote fails the entry, and parse rewinds to the end of its first
    // line.
    return false;  // no closing quote
  }

  // At s[i] == '$': appends the referenced value (or a lone "$") and moves i
  // past the reference.
  bool substitute(std::string_view s, std::size_t& i, std::string& out) {
    std::size_t start = i + 1;
    if (start < s.size() && s[start] == '{') {
      // In unquoted values s is just the line, so an unclosed brace cannot reach into later lines.
      std::size_t close = s.find('}', start + 1);
      if (close == std::string_view::npos) return false;
      std::string_view name = s.substr(start + 1, close - start - 1);
      // An empty or malformed name such as "${}" or "${OUT SIDE}" rejects the line.
      if (name.empty() || !is_name_start(name[0])) return false;
      for (char c : name) {
        if (!is_name_char(c)) return false;
      }
      out += resolve(name);
      i = close + 1;
      return true;
    }
    if (start < s.size() && is_name_start(s[start])) {
      std::size_t end = start;
      while (end < s.size() && is_name_char(s[end])) ++end;
      out += resolve(s.substr(start, end - start));
      i = end;
      return true;
    }
    // A '$' not followed by a brace or a name start stays literal, as in "$5" or a trailing "$".
    out.push_back('$');
    i = start;
    return true;
  }

  std::string resolve(std::string_view name) {
    if (lookup_) {
      // The lookup wins over earlier entries, and an empty string it returns still wins. Only
      // nullopt falls through.
      if (auto outside = lookup_(name)) return *outside;
    }
    if (auto it = earlier_.find(std::string(name)); it != earlier_.end()) return it->second;
    return "";
  }

  std::string_view text_;
  // Held by reference, so the Parser must not outlive the callback; parse_dotenv finishes using it
  // within the call.
  const DotenvLookup& lookup_;
  std::size_t pos_ = 0;
  std::map<std::string, std::string, std::less<>> earlier_;
};

}  // namespace

std::vector<DotenvEntry> parse_dotenv(std::string_view content, const DotenvLookup& lookup) {
  // text owns the normalized copy, and the Parser's string_view into it stays valid for the whole
  // parse.
  std::string text = normalize_newlines(content);
  return Parser(text, lookup).parse();
}

}  // namespace velmora
