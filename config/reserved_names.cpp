/*
 * Decides whether a volume label, vendor text or product text may be used by searching its GBK
 * bytes for four brand words. The vendor and product tests search a trimmed, upper-cased copy,
 * while the label is searched as given, so "vorel" is refused as a vendor but passes as a label.
 * CheckReservedNames runs the three tests in the order its caller selects and stops at the first
 * refusal.
 */
#include "config/reserved_names.h"

#include <initializer_list>
#include <string>

#include "config/ini_text.h"
#include "config/wildcard_match.h"

namespace config {
namespace {

const platform::GbkText& WordVorel() {
  static const platform::GbkText word(std::string("VOREL"));
  return word;
}
const platform::GbkText& WordMemoByte() {
  static const platform::GbkText word(std::string("MEMOBYTE"));
  return word;
}
const platform::GbkText& WordWorui() { return QM_GBK("沃睿"); }
const platform::GbkText& WordXingdie() { return QM_GBK("星碟"); }

// "Contains" as the rule defines it: the text matches "*word*" case-sensitively.
bool Contains(const platform::GbkText& text, const platform::GbkText& word) {
  std::string pattern = "*" + word.bytes() + "*";
  return WildcardMatch(std::string_view(text.bytes()), pattern, WildcardCase::kCaseSensitive);
}

// Takes pointers because an initializer_list cannot hold references; the words outlive the call,
// so none is copied. The search ends at the first word found.
bool ContainsAny(const platform::GbkText& text,
                 std::initializer_list<const platform::GbkText*> words) {
  for (const platform::GbkText* word : words) {
    if (Contains(text, *word)) return true;
  }
  return false;
}

}  // namespace

platform::GbkText GbkUpperCase(const platform::GbkText& text) {
  std::string bytes = text.bytes();
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    auto c = static_cast<unsigned char>(bytes[i]);
    // The second byte of a GBK character can lie in 0x61 to 0x7A, the codes of 'a' to 'z', and
    // changing it would give another character. In the bytes 0x81 0x61 0x62 only the last one
    // changes, to 0x42. A first byte at the very end has no partner and is left alone.
    if (c >= 0x81 && c <= 0xFE && i + 1 < bytes.size()) {
      ++i;  // the second byte of a double-byte character stays as it is
    } else if (c >= 'a' && c <= 'z') {
      bytes[i] = static_cast<char>(c - 'a' + 'A');
    }
  }
  return platform::GbkText(std::move(bytes));
}

platform::GbkText TrimBlanks(const platform::GbkText& text) {
  return platform::GbkText(std::string(TrimIniBlanks(text.bytes())));
}

bool LabelIsAllowed(const platform::GbkText& label) {
  return !ContainsAny(label, {&WordVorel(), &WordMemoByte(), &WordXingdie(), &WordWorui()});
}

bool VendorTextIsAllowed(const platform::GbkText& vendor) {
  // Upper-casing neither adds nor removes blanks, so this order gives the same text as the reverse
  // order used for products: " vorel " becomes "VOREL" either way.
  platform::GbkText text = TrimBlanks(GbkUpperCase(vendor));
  if (text == WordVorel() || text == WordWorui()) return false;
  return !ContainsAny(text, {&WordWorui(), &WordXingdie(), &WordMemoByte(), &WordVorel()});
}

bool ProductTextIsAllowed(const platform::GbkText& product) {
  platform::GbkText text = GbkUpperCase(TrimBlanks(product));
  if (text == WordMemoByte() || text == WordXingdie()) return false;
  return !ContainsAny(text, {&WordXingdie(), &WordWorui(), &WordMemoByte(), &WordVorel()});
}

ReservedNameResult CheckReservedNames(const platform::GbkText& label,
                                      const platform::GbkText& vendor,
                                      const platform::GbkText& product,
                                      ReservedNameOrder order) {
  // The label is tested in one of two places, depending on the order. With "VOREL" as both label
  // and vendor, kStartup reports kLabelRefused and kSettingsDialog reports kVendorRefused.
  if (order == ReservedNameOrder::kStartup && !LabelIsAllowed(label)) {
    return ReservedNameResult::kLabelRefused;
  }
  if (!VendorTextIsAllowed(vendor)) return ReservedNameResult::kVendorRefused;
  if (!ProductTextIsAllowed(product)) return ReservedNameResult::kProductRefused;
  if (order == ReservedNameOrder::kSettingsDialog && !LabelIsAllowed(label)) {
    return ReservedNameResult::kLabelRefused;
  }
  return ReservedNameResult::kAccepted;
}

}  // namespace config
