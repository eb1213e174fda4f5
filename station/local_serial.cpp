/*
 * Hands out incrementing serial numbers that survive a restart by keeping a position per prefix in
 * the settings file. NextSerialNumber takes the larger of the settings' number and the kept
 * position, writes a position ahead when the noted block is used up, and then issues the number.
 * The mutex guards the positions and the pending notice, so PositionOf and Note are called with it
 * held.
 */
#include "station/local_serial.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "config/profile.h"
#include "flash/iir_builder.h"
#include "flash/iir_table.h"
#include "platform/system.h"
#include "station/line_station.h"

namespace station {

namespace {
// One past the largest 32-bit number; as a position it means the prefix is used up.
constexpr std::uint64_t kRangeEnd = std::uint64_t{1} << 32;

std::string Hex8(std::uint64_t v) {
  char digits[17];
  std::snprintf(digits, sizeof digits, "%08llX", static_cast<unsigned long long>(v));
  return digits;
}
}  // namespace

const platform::GbkText& SerialPassedOnText() {
  return QM_GBK("按设置计算的序列号已使用过，序列号从此续编：");
}

CLocalSerial::CLocalSerial(std::string profile_path) : profile_path_(std::move(profile_path)) {}

// Replaces the position noted ahead by the exact one. If this write fails, the higher position
// stays and numbers are merely skipped.
CLocalSerial::~CLocalSerial() {
  std::lock_guard lock(mutex_);
  for (const auto& [prefix, p] : positions_) {
    if (p.noted > p.next) Note(prefix, p.next);
  }
}

// Hexadecimal keeps blanks, '=' or GBK bytes of a prefix out of the key: "A1" gives NOTED_4131.
std::string CLocalSerial::KeyOf(const std::string& prefix) {
  std::string key = "NOTED_";
  for (const char ch : prefix) {
    char two[3];
    std::snprintf(two, sizeof two, "%02X", static_cast<unsigned char>(ch));
    key += two;
  }
  return key;
}

CLocalSerial::Position& CLocalSerial::PositionOf(const std::string& prefix) {
  auto found = positions_.find(prefix);
  if (found != positions_.end()) return found->second;
  Position p;
  const std::string text =
      config::CProfile(profile_path_).ReadString(kSectionSerial, KeyOf(prefix)).bytes();
  char* end = nullptr;
  const unsigned long long v = std::strtoull(text.c_str(), &end, 10);
  // A missing or malformed entry starts at 0. A value too large is held at kRangeEnd, which
  // refuses further numbers instead of wrapping to used ones.
  if (!text.empty() && *end == '\0') p.next = p.noted = std::min<unsigned long long>(v, kRangeEnd);
  return positions_.emplace(prefix, p).first->second;
}

bool CLocalSerial::Note(const std::string& prefix, std::uint64_t position) {
  // One entry, replaced atomically (the settings file is written whole and renamed).
  return config::CProfile(profile_path_)
             .WriteString(kSectionSerial, KeyOf(prefix), std::to_string(position)) != 0;
}

bool CLocalSerial::NextSerialNumber(const config::StationConfig& c, std::uint32_t& value,
                                    platform::GbkText& refusal) {
  // The settings' own number first, as a station without this source counts.
  const std::uint64_t formula =
      std::uint64_t{flash::FirstIncrementingNumber(c)} +
      static_cast<std::uint32_t>(flash::SerialCounter.fetch_add(1));
  const std::string prefix = LeasePrefix(c);
  std::lock_guard lock(mutex_);
  Position& p = PositionOf(prefix);
  // The settings' sum may pass 32 bits and wrap to a low number; the position then outweighs it.
  // After FFFFFFFF was issued, next is kRangeEnd and the draw is refused.
  const std::uint64_t v = std::max(formula % kRangeEnd, p.next);
  if (v >= kRangeEnd) {
    refusal = SerialNumbersExhaustedText();
    return false;
  }
  // With next and noted at 100 and a formula of 90, v is 100 and 116 is written; 100 to 115 then
  // need no further write.
  if (v >= p.noted) {
    // Noted before it is handed out.
    const std::uint64_t noted = std::min(v + kLocalNotedAhead, kRangeEnd);
    // On failure the position is unchanged and no number goes out.
    if (!Note(prefix, noted)) {
      refusal = SerialNotKeptText();
      return false;
    }
    p.noted = noted;
  }
  if (v != formula % kRangeEnd && !told_) {
    told_ = true;
    platform::DebugOutput("serial: the settings give " + prefix + Hex8(formula % kRangeEnd) +
                          ", issued before on this station: going on from " + prefix + Hex8(v));
    notice_ = SerialPassedOnText() + platform::GbkText(c.PREFIXNO.bytes().substr(0, flash::kSerialPrefixSize)) +
              platform::GbkText(Hex8(v));
  }
  p.next = v + 1;
  value = static_cast<std::uint32_t>(v);
  return true;
}

std::optional<platform::GbkText> CLocalSerial::TakeNotice() {
  std::lock_guard lock(mutex_);
  return std::exchange(notice_, std::nullopt);
}

}  // namespace station
