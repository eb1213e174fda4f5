// GbkText: a byte string in the GBK code page.
//
// Texts the station stores, compares byte for byte or sends to a device (settings values, the
// IIR table's vendor and product texts, the volume label, the serial text) are GBK bytes and
// travel in this type, so that GBK and UTF-8 never mix by accident. Conversions use iconv and
// never crash or silently truncate: a text that cannot be converted gives no value.
#pragma once

#include <compare>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

class GbkText {
 public:
  GbkText() = default;
  // Takes the bytes as they stand (they are GBK by contract; nothing is checked).
  explicit GbkText(std::string bytes) : bytes_(std::move(bytes)) {}
  GbkText(const char* data, std::size_t size) : bytes_(data, size) {}

  // UTF-8 to GBK; no value when the input is not valid UTF-8 or holds a character GBK lacks.
  static std::optional<GbkText> FromUtf8(std::string_view utf8);
  // GBK to UTF-8; no value when the bytes are not valid GBK.
  std::optional<std::string> ToUtf8() const;
  // GBK to UTF-8 for display: each byte that does not start a valid character becomes U+FFFD.
  std::string ToUtf8Lossy() const;
  // True when every byte sequence is valid GBK.
  bool IsValid() const { return ToUtf8().has_value(); }

  const std::string& bytes() const { return bytes_; }
  const char* c_str() const { return bytes_.c_str(); }
  const char* data() const { return bytes_.data(); }
  std::size_t size() const { return bytes_.size(); }
  bool empty() const { return bytes_.empty(); }

  // Zeroes the bytes where they lie, then empties the text (for secrets such as a typed
  // password; a copy made earlier is the copier's to wipe).
  void Wipe();

  GbkText& operator+=(const GbkText& other) {
    bytes_ += other.bytes_;
    return *this;
  }
  friend GbkText operator+(GbkText a, const GbkText& b) { return a += b; }
  friend bool operator==(const GbkText&, const GbkText&) = default;
  friend auto operator<=>(const GbkText&, const GbkText&) = default;

 private:
  std::string bytes_;
};

namespace detail {
// Converts a source literal; a literal GBK lacks is reported on the debug output and its
// unconvertible characters become '?'. Tests convert every literal the station uses.
GbkText GbkFromLiteral(std::string_view utf8);
}  // namespace detail

}  // namespace platform

// QM_GBK("开始"): the GBK form of a UTF-8 source literal, converted once, at first use.
#define QM_GBK(literal)                                                        \
  ([]() -> const ::platform::GbkText& {                                        \
    static const ::platform::GbkText converted =                               \
        ::platform::detail::GbkFromLiteral(literal);                           \
    return converted;                                                          \
  }())
