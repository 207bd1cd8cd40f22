/*
 * Holds the text rules that every mail back end shares: cleaning header values and address lists,
 * choosing a cloud account's From address, checking and building a plain-text message, reading
 * provider JSON values as text, Unicode lower-casing, unpadded URL-safe Base64 and a UTF-8 check.
 * raw_message runs its line-break checks on every header value before it builds anything, then
 * shapes what passed with sanitize_header and clean_addresses. Trimming goes through text::trim,
 * which also drops wide spaces such as U+3000. The only shared state is the locale that to_lower
 * makes once.
 */
#include "mail/text.h"

#include <locale.h>
#include <wctype.h>

#include <array>

#include "domain/text.h"

namespace velmora::mail {

namespace {

// Index k gives the character for the six-bit value k. '-' and '_' take the places that '+' and
// '/' hold in standard Base64.
constexpr std::string_view kBase64UrlAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

std::string trimmed(std::string_view s) { return std::string(text::trim(s)); }

bool contains_at(std::string_view s) { return s.find('@') != std::string_view::npos; }

// A locale with the full Unicode case tables, made once.
locale_t utf8_locale() {
  // Made once, on the first call, as any function-local static is. If newlocale fails it returns
  // null, and to_lower then copies non-ASCII characters unchanged.
  static locale_t locale = [] {
    locale_t made = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    return made;
  }();
  return locale;
}

}  // namespace

std::expected<std::string, std::string> clean_access_token(const MailOAuthContext& context) {
  std::string token = trimmed(context.access_token);
  if (token.empty()) return std::unexpected(std::string("mail OAuth access token is empty"));
  return token;
}

std::string oauth_from_address(const MailOAuthContext& context) {
  if (context.sender_email) {
    std::string sender = trimmed(*context.sender_email);
    if (contains_at(sender)) return sender;
  }
  for (const std::string* candidate : {&context.account_email, &context.display_name}) {
    std::string value = trimmed(*candidate);
    if (contains_at(value)) return value;
  }
  // This is the last resort and is taken even without an "@": " acct " gives "acct".
  return trimmed(context.account_id);
}

MailSenderAddress default_sender_address(const MailOAuthContext& context) {
  std::string from = oauth_from_address(context);
  MailSenderAddress address;
  // The id and integration id use accountId untrimmed, while the e-mail is trimmed. So accountId "
  // acct " gives the id " acct :acct".
  address.id = context.account_id + ":" + from;
  address.integration_id = context.account_id;
  address.provider = context.provider;
  address.sender_email = from;
  address.display_name = clean_optional(context.display_name);
  address.is_primary = true;
  address.is_default = true;
  address.verification_status = std::nullopt;
  return address;
}

std::optional<std::string> clean_optional(const std::optional<std::string>& value) {
  if (!value) return std::nullopt;
  std::string out = trimmed(*value);
  if (out.empty()) return std::nullopt;
  return out;
}

std::string sanitize_header(std::string_view value) {
  std::string out(value);
  for (char& c : out) {
    // CR and LF each become their own space, so "a\r\nb" leaves two spaces between a and b.
    // Trimming runs only after the replacement, so line breaks at either end vanish.
    if (c == '\r' || c == '\n') c = ' ';
  }
  return trimmed(out);
}

bool has_inner_line_break(std::string_view value) {
  // Trimming first is what lets a trailing "\n" through: "c@x\n" passes, while "a@x\nBcc: v@x"
  // fails.
  std::string_view inner = text::trim(value);
  return inner.find_first_of("\r\n") != std::string_view::npos;
}

std::string clean_addresses(const std::vector<std::string>& addresses) {
  std::string out;
  for (const auto& entry : addresses) {
    std::string clean = sanitize_header(entry);
    // Entries that are blank after sanitising are dropped without leaving an empty slot, so
    // {"a@x", " ", "c@x\n"} gives "a@x, c@x".
    if (clean.empty()) continue;
    if (!out.empty()) out.append(", ");
    out.append(clean);
  }
  return out;
}

template <typename BasicJson>
std::optional<std::string> value_to_string(const BasicJson& value) {
  switch (value.type()) {
    case BasicJson::value_t::null: return std::nullopt;
    case BasicJson::value_t::boolean: return std::string(value.template get<bool>() ? "true" : "false");
    case BasicJson::value_t::number_integer:
    case BasicJson::value_t::number_unsigned:
    case BasicJson::value_t::number_float: return value.dump();
    case BasicJson::value_t::string: return value.template get<std::string>();
    // Null elements are skipped without adding a separator. An empty array gives an empty string,
    // not nothing.
    case BasicJson::value_t::array: {
      std::string out;
      bool any = false;
      for (const auto& element : value) {
        auto text = value_to_string(element);
        if (!text) continue;
        if (any) out.append(", ");
        out.append(*text);
        any = true;
      }
      return out;
    }
    case BasicJson::value_t::object: {
      // Keys are tried in this fixed order, whatever order the object holds them in. The first key
      // present decides: if its value reads as nothing, the search stops here and falls to name
      // and mailbox.
      for (std::string_view key : {"addr", "address", "email"}) {
        auto it = value.find(key);
        if (it == value.end()) continue;
        if (auto text = value_to_string(*it)) return text;
        break;
      }
      auto member = [&value](std::string_view key) -> std::string {
        auto it = value.find(key);
        if (it == value.end()) return {};
        return value_to_string(*it).value_or(std::string());
      };
      std::string name = member("name");
      std::string mailbox = member("mailbox");
      // For example, name "N" and mailbox "n@x" give "N <n@x>"; either one alone is returned bare.
      if (!name.empty() && !mailbox.empty()) return name + " <" + mailbox + ">";
      if (!name.empty()) return name;
      if (!mailbox.empty()) return mailbox;
      return std::nullopt;
    }
    default: return std::nullopt;
  }
}

template std::optional<std::string> value_to_string(const nlohmann::json&);
template std::optional<std::string> value_to_string(const nlohmann::ordered_json&);

std::expected<void, std::string> check_send_payload(const MailSendPayload& payload) {
  bool has_recipient = false;
  for (const auto& entry : payload.to) {
    if (!text::is_blank(entry)) has_recipient = true;
  }
  if (!has_recipient) return std::unexpected(std::string("recipient is required"));
  if (text::is_blank(payload.subject)) return std::unexpected(std::string("subject is required"));
  return {};
}

std::expected<void, std::string> check_header_value(std::string_view header, std::string_view value) {
  if (has_inner_line_break(value)) {
    return std::unexpected(std::string(header) + " header must not contain a line break");
  }
  return {};
}

std::expected<void, std::string> check_header_values(std::string_view header, const std::vector<std::string>& values) {
  for (const auto& value : values) {
    if (auto checked = check_header_value(header, value); !checked) return checked;
  }
  return {};
}

std::expected<std::string, std::string> raw_message(const MailSendPayload& payload, std::string_view from) {
  // All five checks run before anything is built, in the order From, To, Subject, Cc, Bcc, and the
  // first failure is returned.
  if (auto c = check_header_value("From", from); !c) return std::unexpected(c.error());
  if (auto c = check_header_values("To", payload.to); !c) return std::unexpected(c.error());
  if (auto c = check_header_value("Subject", payload.subject); !c) return std::unexpected(c.error());
  if (auto c = check_header_values("Cc", payload.cc); !c) return std::unexpected(c.error());
  if (auto c = check_header_values("Bcc", payload.bcc); !c) return std::unexpected(c.error());

  std::string message;
  // Header lines end with LF alone, not CRLF.
  message.append("From: ").append(sanitize_header(from)).append("\n");
  message.append("To: ").append(clean_addresses(payload.to)).append("\n");
  message.append("Subject: ").append(sanitize_header(payload.subject)).append("\n");
  if (std::string cc = clean_addresses(payload.cc); !cc.empty()) message.append("Cc: ").append(cc).append("\n");
  if (std::string bcc = clean_addresses(payload.bcc); !bcc.empty()) message.append("Bcc: ").append(bcc).append("\n");
  message.append("Content-Type: text/plain; charset=utf-8\n");
  // There is no line feed here: the "\n\n" that follows ends this header and makes the blank line
  // before the body.
  message.append("Content-Transfer-Encoding: 8bit");
  // The body is neither checked nor sanitised, and a final LF is always added, so a body of "
  // body\r\n" ends in "\r\n\n".
  message.append("\n\n").append(payload.body).append("\n");
  return message;
}

std::string to_lower(std::string_view input) {
  std::string out;
  out.reserve(input.size());
  locale_t locale = utf8_locale();
  std::size_t pos = 0;
  while (pos < input.size()) {
    auto decoded = text::decode_at(input, pos);
    // Bytes that do not decode are copied as they stand, decoded.length bytes at a time.
    if (!decoded.valid) {
      out.append(input.substr(pos, decoded.length));
    } else if (decoded.code_point < 0x80) {
      char c = static_cast<char>(decoded.code_point);
      out.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
    } else if (locale != static_cast<locale_t>(nullptr)) {
      auto lowered = ::towlower_l(static_cast<wint_t>(decoded.code_point), locale);
      text::append_utf8(out, static_cast<char32_t>(lowered));
    } else {
      out.append(input.substr(pos, decoded.length));
    }
    pos += decoded.length;
  }
  return out;
}

std::string base64url_encode(std::string_view bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  auto at = [&bytes](std::size_t k) { return static_cast<unsigned char>(bytes[k]); };
  for (; i + 3 <= bytes.size(); i += 3) {
    unsigned v = (at(i) << 16) | (at(i + 1) << 8) | at(i + 2);
    out.push_back(kBase64UrlAlphabet[(v >> 18) & 63]);
    out.push_back(kBase64UrlAlphabet[(v >> 12) & 63]);
    out.push_back(kBase64UrlAlphabet[(v >> 6) & 63]);
    out.push_back(kBase64UrlAlphabet[v & 63]);
  }
  std::size_t rest = bytes.size() - i;
  // Without padding, one trailing byte gives two characters and two bytes give three. "\xfb\xff"
  // packs to 0xfbff00, which reads as 62, 63, 60 and gives "-_8".
  if (rest == 1) {
    unsigned v = at(i) << 16;
    out.push_back(kBase64UrlAlphabet[(v >> 18) & 63]);
    out.push_back(kBase64UrlAlphabet[(v >> 12) & 63]);
  } else if (rest == 2) {
    unsigned v = (at(i) << 16) | (at(i + 1) << 8);
    out.push_back(kBase64UrlAlphabet[(v >> 18) & 63]);
    out.push_back(kBase64UrlAlphabet[(v >> 12) & 63]);
    out.push_back(kBase64UrlAlphabet[(v >> 6) & 63]);
  }
  return out;
}

std::optional<std::string> base64url_decode(std::string_view input) {
  // A remainder of one character holds only six bits, too few for a byte, so lengths such as 1 or
  // 5 are refused.
  if (input.size() % 4 == 1) return std::nullopt;
  // The table is rebuilt on every call. The value -1 marks bytes outside the alphabet, which
  // include '=', '+', '/' and white space.
  std::array<int, 256> table{};
  table.fill(-1);
  for (std::size_t k = 0; k < kBase64UrlAlphabet.size(); ++k) {
    table[static_cast<unsigned char>(kBase64UrlAlphabet[k])] = static_cast<int>(k);
  }
  std::string out;
  out.reserve(input.size() * 3 / 4);
  unsigned buffer = 0;
  int bits = 0;
  for (char c : input) {
    int v = table[static_cast<unsigned char>(c)];
    if (v < 0) return std::nullopt;
    buffer = (buffer << 6) | static_cast<unsigned>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((buffer >> bits) & 0xFF));
    }
  }
  // The bits left over must be zero, as a canonical encoder writes them.
  if ((buffer & ((1u << bits) - 1)) != 0) return std::nullopt;
  return out;
}

bool is_valid_utf8(std::string_view bytes) {
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    auto decoded = text::decode_at(bytes, pos);
    if (!decoded.valid) return false;
    pos += decoded.length;
  }
  return true;
}

}  // namespace velmora::mail
