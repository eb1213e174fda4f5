// The settings file's text format, as pure functions over the file's bytes.
//
// A file is lines of "[section]" headers and "key=value" entries. Lines end in CR LF, LF or a
// lone CR; every byte other than the line ends, "[", "]", "=", quotes and blanks is kept as it
// stands (texts are GBK). The rules:
//  - section and key names compare without letter case (ASCII letters only; both bytes of a GBK
//    double-byte character are compared as they stand) and with blanks (space, tab) around them
//    ignored;
//  - a value is the text after the first "=" with blanks around it removed, and without a pair
//    of single or double quotation marks that encloses it;
//  - the first occurrence of a section, and of a key within it, counts;
//  - lines that are neither headers nor entries (comments starting with ";", lines without
//    "=", a "[" header without "]", entries before the first header) are kept and ignored.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace config {

// Blanks around names and values: space and horizontal tab.
bool IsIniBlank(char c);
std::string_view TrimIniBlanks(std::string_view text);

// Names compare as the rules say (ASCII case folded, blanks around them ignored).
bool IniNamesEqual(std::string_view a, std::string_view b);

// The value of `key` in the first `section` of `content`, or no value when either is missing.
// The view points into `content`.
std::optional<std::string_view> IniFindValue(std::string_view content, std::string_view section,
                                             std::string_view key);

// True when `section`, `key` and `value` can be stored so that the key reads back: names are
// not empty after trimming and hold no line end; the section holds no "]" (and does not end in
// the first byte of a GBK character, which would take the "]" as its second byte); the key
// holds no "=" and does not start with "[" or ";"; the value holds no line end.
bool IniEntryIsStorable(std::string_view section, std::string_view key, std::string_view value);

// Decimal reading of a value: an optional minus sign, then the digits up to the first
// non-digit; no leading digit gives 0 ("abc" 0, "12abc" 12, "-7x" -7). Beyond the 32-bit range
// the value saturates.
std::int32_t IniDecimalValue(std::string_view value);

// `content` with `key` in `section` set to `value`: an existing entry (the first) keeps its
// name, its blanks up to the value and its line end, and gets the new value; a missing key is
// added after the last entry of the first matching section; a missing section is added at the
// end of the file. Every other byte stays. New lines end like the file's first line (CR LF in a
// file that has no line end yet). No value when the entry is not storable.
std::optional<std::string> IniSetValue(std::string_view content, std::string_view section,
                                       std::string_view key, std::string_view value);

}  // namespace config
