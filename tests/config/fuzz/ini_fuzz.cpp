// The settings-file text: any bytes are read by the rules without crashing; a written key
// reads back as written (trimmed and unquoted as every read is); the write changes one line or
// only inserts, and every other entry reads as before.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>

#include "config/ini_text.h"

namespace {

std::string_view Expected(std::string_view value) {
  value = config::TrimIniBlanks(value);
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
      value.back() == value.front()) {
    value = value.substr(1, value.size() - 2);
  }
  return value;
}

void Check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  std::string section = input.ConsumeRandomLengthString(16);
  std::string key = input.ConsumeRandomLengthString(16);
  std::string value = input.ConsumeRandomLengthString(64);
  std::string other_section = input.ConsumeRandomLengthString(16);
  std::string other_key = input.ConsumeRandomLengthString(16);
  std::string content = input.ConsumeRemainingBytesAsString();

  std::optional<std::string_view> before_other = config::IniFindValue(content, other_section, other_key);
  config::IniFindValue(content, section, key);
  config::IniDecimalValue(value);

  std::optional<std::string> written = config::IniSetValue(content, section, key, value);
  Check(written.has_value() == config::IniEntryIsStorable(section, key, value));
  if (!written) return 0;

  std::optional<std::string_view> back = config::IniFindValue(*written, section, key);
  Check(back.has_value() && *back == Expected(value));

  // Everything outside one region is kept; the region holds no line end of the old file.
  std::size_t prefix = 0;
  while (prefix < content.size() && prefix < written->size() && content[prefix] == (*written)[prefix]) {
    ++prefix;
  }
  std::size_t suffix = 0;
  while (suffix < content.size() - prefix && suffix < written->size() - prefix &&
         content[content.size() - 1 - suffix] == (*written)[written->size() - 1 - suffix]) {
    ++suffix;
  }
  std::string_view removed =
      std::string_view(content).substr(prefix, content.size() - prefix - suffix);
  Check(removed.find_first_of("\r\n") == std::string_view::npos);

  bool same_entry = config::IniNamesEqual(other_section, section) && config::IniNamesEqual(other_key, key);
  if (!same_entry) {
    std::optional<std::string_view> after_other =
        config::IniFindValue(*written, other_section, other_key);
    Check(before_other.has_value() == after_other.has_value());
    if (before_other) Check(*before_other == *after_other);
  }
  return 0;
}
