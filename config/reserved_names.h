// The reserved-name rule: the maker's brand words may not appear in the volume label or in the
// vendor and product texts the station writes into a disk.
#pragma once

#include "platform/gbk_text.h"

namespace config {

// Which text a check refused, or none.
enum class ReservedNameResult { kAccepted, kLabelRefused, kVendorRefused, kProductRefused };
// Start-up tests the label, then the vendor text, then the product text; the settings dialog
// tests vendor, product, then label. The first refusal decides.
enum class ReservedNameOrder { kStartup, kSettingsDialog };

// Upper-cases single-byte ASCII letters; both bytes of a GBK double-byte character stay.
platform::GbkText GbkUpperCase(const platform::GbkText& text);
// Removes blanks (space, tab) at both ends.
platform::GbkText TrimBlanks(const platform::GbkText& text);

// Volume label, unchanged: refused if it contains "VOREL", "MEMOBYTE", "星碟" or "沃睿".
bool LabelIsAllowed(const platform::GbkText& label);
// Vendor information text (P_NAME), upper-cased and trimmed: refused if it equals "VOREL" or
// "沃睿", or contains "沃睿", "星碟", "MEMOBYTE" or "VOREL".
bool VendorTextIsAllowed(const platform::GbkText& vendor);
// Product model text (V_NAME), trimmed and upper-cased: refused if it equals "MEMOBYTE" or
// "星碟", or contains "星碟", "沃睿", "MEMOBYTE" or "VOREL".
bool ProductTextIsAllowed(const platform::GbkText& product);

ReservedNameResult CheckReservedNames(const platform::GbkText& label,
                                      const platform::GbkText& vendor,
                                      const platform::GbkText& product,
                                      ReservedNameOrder order);

}  // namespace config
