#include "platform/gbk_text.h"

#include <iconv.h>
#include <string.h>

#include <cerrno>
#include <vector>

#include "platform/system.h"

namespace platform {
namespace {

enum class OnInvalid { kFail, kReplace };

// Runs iconv over the whole input. With kReplace, a byte that does not start a valid sequence
// is replaced by `replacement` and skipped; with kFail the conversion gives no value.
std::optional<std::string> Convert(const char* to, const char* from, std::string_view in,
                                   OnInvalid on_invalid, std::string_view replacement) {
  iconv_t cd = iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
  std::string out;
  std::vector<char> buf(in.size() * 2 + 16);
  char* src = const_cast<char*>(in.data());
  std::size_t src_left = in.size();
  std::optional<std::string> result;
  for (;;) {
    char* dst = buf.data();
    std::size_t dst_left = buf.size();
    std::size_t rc = iconv(cd, src_left ? &src : nullptr, &src_left, &dst, &dst_left);
    out.append(buf.data(), buf.size() - dst_left);
    if (rc != static_cast<std::size_t>(-1)) {
      if (src_left == 0) {
        result = std::move(out);
        break;
      }
      continue;
    }
    if (errno == E2BIG) continue;
    // EILSEQ: invalid sequence; EINVAL: incomplete sequence at the end of the input.
    if (on_invalid == OnInvalid::kFail || src_left == 0) break;
    out.append(replacement);
    ++src;
    --src_left;
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    if (src_left == 0) {
      result = std::move(out);
      break;
    }
  }
  iconv_close(cd);
  return result;
}

}  // namespace

std::optional<GbkText> GbkText::FromUtf8(std::string_view utf8) {
  auto bytes = Convert("GBK", "UTF-8", utf8, OnInvalid::kFail, {});
  if (!bytes) return std::nullopt;
  return GbkText(std::move(*bytes));
}

std::optional<std::string> GbkText::ToUtf8() const {
  return Convert("UTF-8", "GBK", bytes_, OnInvalid::kFail, {});
}

void GbkText::Wipe() {
  // explicit_bzero: a clearing the compiler may not leave out because the bytes die after it.
  if (!bytes_.empty()) ::explicit_bzero(bytes_.data(), bytes_.size());
  bytes_.clear();
}

std::string GbkText::ToUtf8Lossy() const {
  auto text = Convert("UTF-8", "GBK", bytes_, OnInvalid::kReplace, "\xEF\xBF\xBD");
  return text ? *text : std::string();
}

namespace detail {
GbkText GbkFromLiteral(std::string_view utf8) {
  if (auto text = GbkText::FromUtf8(utf8)) return *text;
  DebugOutput("GBK: literal not representable: " + std::string(utf8));
  auto text = Convert("GBK", "UTF-8", utf8, OnInvalid::kReplace, "?");
  return GbkText(text ? *text : std::string());
}
}  // namespace detail

}  // namespace platform
