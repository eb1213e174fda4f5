// Fills a printf-style GBK format text. GBK's trail bytes start at 0x40, so no byte of a
// double-byte character is ever taken for '%' and the format works on the GBK bytes directly.
#pragma once

#include <cstdio>
#include <string>

#include "platform/gbk_text.h"

namespace engine {

template <typename... Args>
platform::GbkText FormatGbk(const platform::GbkText& format, Args... args) {
  char buffer[512];
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  const int n = std::snprintf(buffer, sizeof buffer, format.c_str(), args...);
#pragma GCC diagnostic pop
  if (n < 0) return {};
  if (static_cast<std::size_t>(n) < sizeof buffer) return platform::GbkText(buffer, static_cast<std::size_t>(n));
  std::string big(static_cast<std::size_t>(n) + 1, '\0');
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  std::snprintf(big.data(), big.size(), format.c_str(), args...);
#pragma GCC diagnostic pop
  big.resize(static_cast<std::size_t>(n));
  return platform::GbkText(std::move(big));
}

}  // namespace engine
