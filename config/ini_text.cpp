#include "config/ini_text.h"

#include <cstddef>
#include <limits>

namespace config {
namespace {

constexpr char kDefaultLineEnd[] = "\r\n";

bool IsGbkLead(unsigned char c) { return c >= 0x81 && c <= 0xFE; }
bool IsGbkTrail(unsigned char c) { return c >= 0x40 && c <= 0xFE && c != 0x7F; }

// Length of the character starting at `i`: 2 for a GBK double-byte character, else 1.
std::size_t CharLength(std::string_view text, std::size_t i) {
  if (i + 1 < text.size() && IsGbkLead(static_cast<unsigned char>(text[i])) &&
      IsGbkTrail(static_cast<unsigned char>(text[i + 1]))) {
    return 2;
  }
  return 1;
}

// Position of the first `c` that is not the second byte of a GBK character, or npos.
std::size_t FindSingleByte(std::string_view text, char c, std::size_t from = 0) {
  for (std::size_t i = from; i < text.size(); i += CharLength(text, i)) {
    if (text[i] == c) return i;
  }
  return std::string_view::npos;
}

char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

bool IniNamesEqual(std::string_view a, std::string_view b) {
  a = TrimIniBlanks(a);
  b = TrimIniBlanks(b);
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size();) {
    std::size_t len = CharLength(a, i);
    if (len == 2) {
      if (a[i] != b[i] || a[i + 1] != b[i + 1]) return false;
    } else if (AsciiLower(a[i]) != AsciiLower(b[i])) {
      return false;
    }
    i += len;
  }
  return true;
}

namespace {

bool HasLineEnd(std::string_view text) {
  return text.find_first_of("\r\n") != std::string_view::npos;
}

// One line of the file: [begin, text_end) is its text, [text_end, next) its line end.
struct Line {
  std::size_t begin = 0;
  std::size_t text_end = 0;
  std::size_t next = 0;
};

// Steps through the lines of a file; lines end in CR LF, LF or CR.
class LineCursor {
 public:
  explicit LineCursor(std::string_view content) : content_(content) {}
  bool Next(Line& line) {
    if (pos_ >= content_.size()) return false;
    line.begin = pos_;
    std::size_t end = content_.find_first_of("\r\n", pos_);
    if (end == std::string_view::npos) {
      line.text_end = line.next = content_.size();
    } else {
      line.text_end = end;
      line.next = end + 1;
      if (content_[end] == '\r' && end + 1 < content_.size() && content_[end + 1] == '\n') {
        line.next = end + 2;
      }
    }
    pos_ = line.next;
    return true;
  }

 private:
  std::string_view content_;
  std::size_t pos_ = 0;
};

enum class LineKind { kOther, kHeader, kEntry };

struct ParsedLine {
  LineKind kind = LineKind::kOther;
  std::string_view name;   // section of a header, key of an entry
  std::size_t equals = 0;  // offset of "=" in the line's text (entries)
};

ParsedLine ParseLine(std::string_view text) {
  ParsedLine parsed;
  std::string_view trimmed = TrimIniBlanks(text);
  if (trimmed.empty() || trimmed.front() == ';') return parsed;
  if (trimmed.front() == '[') {
    std::size_t close = FindSingleByte(trimmed, ']', 1);
    if (close != std::string_view::npos) {
      parsed.kind = LineKind::kHeader;
      parsed.name = TrimIniBlanks(trimmed.substr(1, close - 1));
    }
    return parsed;
  }
  std::size_t equals = text.find('=');
  if (equals == std::string_view::npos) return parsed;
  parsed.kind = LineKind::kEntry;
  parsed.name = TrimIniBlanks(text.substr(0, equals));
  parsed.equals = equals;
  return parsed;
}

std::string_view ValueOf(std::string_view raw) {
  std::string_view value = TrimIniBlanks(raw);
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
      value.back() == value.front()) {
    value = value.substr(1, value.size() - 2);
  }
  return value;
}

// Where the first occurrence of a section and of a key in it were found.
struct Location {
  bool section_found = false;
  std::size_t insert_at = 0;  // after the section's header or its last entry
  bool insert_needs_line_end = false;
  bool key_found = false;
  Line key_line;
  std::size_t key_equals = 0;
};

Location Locate(std::string_view content, std::string_view section, std::string_view key) {
  Location at;
  bool inside = false;
  LineCursor cursor(content);
  Line line;
  while (cursor.Next(line)) {
    std::string_view text = content.substr(line.begin, line.text_end - line.begin);
    ParsedLine parsed = ParseLine(text);
    if (parsed.kind == LineKind::kHeader) {
      if (at.section_found) break;  // only the first occurrence of the section counts
      if (IniNamesEqual(parsed.name, section)) {
        at.section_found = inside = true;
        at.insert_at = line.next;
        at.insert_needs_line_end = line.next == line.text_end;
      }
    } else if (parsed.kind == LineKind::kEntry && inside) {
      if (IniNamesEqual(parsed.name, key)) {
        at.key_found = true;
        at.key_line = line;
        at.key_equals = parsed.equals;
        break;
      }
      at.insert_at = line.next;
      at.insert_needs_line_end = line.next == line.text_end;
    }
  }
  return at;
}

std::string_view FirstLineEnd(std::string_view content) {
  std::size_t end = content.find_first_of("\r\n");
  if (end == std::string_view::npos) return kDefaultLineEnd;
  if (content[end] == '\r') {
    return (end + 1 < content.size() && content[end + 1] == '\n') ? std::string_view("\r\n")
                                                                   : std::string_view("\r");
  }
  return "\n";
}

}  // namespace

bool IsIniBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view TrimIniBlanks(std::string_view text) {
  std::size_t begin = 0;
  std::size_t end = text.size();
  while (begin < end && IsIniBlank(text[begin])) ++begin;
  while (end > begin && IsIniBlank(text[end - 1])) --end;
  return text.substr(begin, end - begin);
}

std::optional<std::string_view> IniFindValue(std::string_view content, std::string_view section,
                                             std::string_view key) {
  Location at = Locate(content, section, key);
  if (!at.key_found) return std::nullopt;
  std::string_view text =
      content.substr(at.key_line.begin, at.key_line.text_end - at.key_line.begin);
  return ValueOf(text.substr(at.key_equals + 1));
}

std::int32_t IniDecimalValue(std::string_view value) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int32_t>::max();
  constexpr std::int64_t kMin = std::numeric_limits<std::int32_t>::min();
  bool negative = !value.empty() && value.front() == '-';
  if (negative) value.remove_prefix(1);
  std::int64_t magnitude = 0;
  for (char c : value) {
    if (c < '0' || c > '9') break;
    magnitude = magnitude * 10 + (c - '0');
    if (magnitude > kMax + 1) magnitude = kMax + 1;  // saturated; keeps the product in range
  }
  std::int64_t result = negative ? -magnitude : magnitude;
  if (result > kMax) result = kMax;
  if (result < kMin) result = kMin;
  return static_cast<std::int32_t>(result);
}

bool IniEntryIsStorable(std::string_view section, std::string_view key, std::string_view value) {
  std::string_view s = TrimIniBlanks(section);
  std::string_view k = TrimIniBlanks(key);
  if (s.empty() || k.empty()) return false;
  if (HasLineEnd(s) || HasLineEnd(k) || HasLineEnd(value)) return false;
  // The header and the entry as they would be written must read back as that section and key
  // (this refuses a "]" in the section, a GBK lead byte that would take the closing "]" as its
  // second byte, an "=" in the key, a key that reads as a header or a comment).
  std::string header = "[" + std::string(s) + "]";
  ParsedLine parsed_header = ParseLine(header);
  if (parsed_header.kind != LineKind::kHeader || parsed_header.name != s) return false;
  std::string entry = std::string(k) + "=";
  ParsedLine parsed_entry = ParseLine(entry);
  return parsed_entry.kind == LineKind::kEntry && parsed_entry.name == k;
}

std::optional<std::string> IniSetValue(std::string_view content, std::string_view section,
                                       std::string_view key, std::string_view value) {
  if (!IniEntryIsStorable(section, key, value)) return std::nullopt;
  std::string_view line_end = FirstLineEnd(content);
  Location at = Locate(content, section, key);
  std::string out;
  out.reserve(content.size() + section.size() + key.size() + value.size() + 8);
  if (at.key_found) {
    std::size_t value_begin = at.key_line.begin + at.key_equals + 1;
    while (value_begin < at.key_line.text_end && IsIniBlank(content[value_begin])) ++value_begin;
    out.append(content.substr(0, value_begin));
    out.append(value);
    out.append(content.substr(at.key_line.text_end));
    return out;
  }
  std::string entry(TrimIniBlanks(key));
  entry += '=';
  entry.append(value);
  entry.append(line_end);
  if (at.section_found) {
    // A lone CR in front of an LF would join it into one CR LF line end: end the entry with
    // CR LF there, so that the lines after it stay as they were.
    if (line_end == "\r" && at.insert_at < content.size() && content[at.insert_at] == '\n') {
      entry += '\n';
    }
    out.append(content.substr(0, at.insert_at));
    if (at.insert_needs_line_end) out.append(line_end);
    out.append(entry);
    out.append(content.substr(at.insert_at));
    return out;
  }
  out.append(content);
  if (!content.empty() && content.back() != '\n' && content.back() != '\r') out.append(line_end);
  out += '[';
  out.append(TrimIniBlanks(section));
  out += ']';
  out.append(line_end);
  out.append(entry);
  return out;
}

}  // namespace config
