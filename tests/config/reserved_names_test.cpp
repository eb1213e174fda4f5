/*
 * Checks the upper-casing and trimming of GBK texts, and the rule that refuses brand words in the
 * label, vendor and product texts. Each case goes through CheckReservedNames once per order, since
 * when several fields hold a reserved word the order decides which one is reported. Vendor and
 * product are matched whatever their letter case, but the label is searched as typed, so a
 * lower-case word passes there.
 */
#include "config/reserved_names.h"

#include <gtest/gtest.h>

#include <string>

namespace config {
namespace {

using platform::GbkText;

// For ASCII only, whose bytes are the same in GBK. Chinese texts in the cases go through QM_GBK
// instead.
GbkText T(const char* ascii) { return GbkText(std::string(ascii)); }

TEST(GbkUpperCase, ChangesOnlySingleByteLetters) {
  // 0x81 0x61 is one double-byte character whose second byte is the code of "a".
  EXPECT_EQ(GbkUpperCase(GbkText(std::string("a\x81\x61z\xd0\xc7q"))).bytes(),
            "A\x81\x61Z\xd0\xc7Q");
  EXPECT_EQ(GbkUpperCase(T("memo Byte 1")).bytes(), "MEMO BYTE 1");
  // Tabs count as blanks as well as spaces, and the blank between the letters stays.
  EXPECT_EQ(TrimBlanks(T(" \t a b \t")).bytes(), "a b");
}

// One set of three texts with the result expected from each order; `what` names the case in
// failure messages.
struct NameCase {
  const char* what;
  GbkText label;
  GbkText vendor;
  GbkText product;
  ReservedNameResult startup;
  ReservedNameResult dialog;
};

// GoogleTest finds this function through the type's namespace and prints the case's name in place
// of the raw bytes of the struct.
void PrintTo(const NameCase& c, std::ostream* os) { *os << c.what; }

class ReservedNames : public testing::TestWithParam<NameCase> {};

TEST_P(ReservedNames, RefuseTheBrandWordsInTheirOrder) {
  const NameCase& c = GetParam();
  EXPECT_EQ(CheckReservedNames(c.label, c.vendor, c.product, ReservedNameOrder::kStartup),
            c.startup)
      << c.what;
  EXPECT_EQ(CheckReservedNames(c.label, c.vendor, c.product, ReservedNameOrder::kSettingsDialog),
            c.dialog)
      << c.what;
}

constexpr auto kOk = ReservedNameResult::kAccepted;
constexpr auto kLabel = ReservedNameResult::kLabelRefused;
constexpr auto kVendor = ReservedNameResult::kVendorRefused;
constexpr auto kProduct = ReservedNameResult::kProductRefused;

// Start-up looks at label, vendor, product; the dialog at vendor, product, label. Only cases with
// two refused fields can tell these apart: label VOREL with vendor vorel gives kLabel at start-up
// but kVendor in the dialog. With one refused field both orders must agree. A word has to stand
// unbroken, so "VO REL" passes, while letters on either side of it do not help, as XVORELX shows.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReservedNames,
    testing::Values(
        NameCase{"free texts", T("DATA"), T("Acme"), T("Falcon"), kOk, kOk},
        NameCase{"the defaults are refused", T(""), T("MemoByte"), T("Vorel"), kVendor, kVendor},
        NameCase{"vendor: lower case with blanks is trimmed and upper-cased", T(""),
                 T("  vorel "), T("Falcon"), kVendor, kVendor},
        NameCase{"label: the word in lower case passes", T("vorel"), T("Acme"), T("Falcon"),
                 kOk, kOk},
        NameCase{"label: the word between other letters is refused", T("XVORELX"), T("Acme"),
                 T("Falcon"), kLabel, kLabel},
        NameCase{"label: blanks are not trimmed and still contain", T(" MEMOBYTE "), T("Acme"),
                 T("Falcon"), kLabel, kLabel},
        NameCase{"label: Chinese brand word", QM_GBK("我的星碟"), T("Acme"), T("Falcon"), kLabel,
                 kLabel},
        NameCase{"product: equals the Chinese word", T(""), T("Acme"), QM_GBK("星碟"), kProduct,
                 kProduct},
        NameCase{"vendor: equals the Chinese word", T(""), QM_GBK("沃睿"), T("Falcon"), kVendor,
                 kVendor},
        NameCase{"vendor: contains the other Chinese word", T(""), QM_GBK(" 新星碟 "),
                 T("Falcon"), kVendor, kVendor},
        NameCase{"product: contains a word in mixed case", T(""), T("Acme"), T("my MemoByte 2"),
                 kProduct, kProduct},
        NameCase{"product: blanks inside stay", T(""), T("Acme"), T("VO REL"), kOk, kOk},
        NameCase{"start-up tests the label first", T("VOREL"), T("vorel"), T("Falcon"), kLabel,
                 kVendor},
        NameCase{"the dialog tests the label last", T("VOREL"), T("Acme"), T("MEMOBYTE"),
                 kLabel, kProduct},
        NameCase{"vendor before product", T(""), T("xmemobytex"), T("vorel"), kVendor,
                 kVendor}));

}  // namespace
}  // namespace config
