/*
 * Turns a patch text into three fixed-size parts and lays these out as one block image.
 * ReadPatchFileAt hands the bytes to ParsePatchData, which walks them once with a PatchScanner, a
 * forward cursor whose position carries over from section to section. BuildPatchImage is a
 * separate, later step.
 */
#include "flash/patch_file.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "kestrel/kestrel.h"
#include "platform/regular_file.h"

namespace flash {
namespace {

constexpr std::uint8_t kPart3End = 0xFF;

class PatchScanner {
 public:
  explicit PatchScanner(std::span<const std::uint8_t> data) : data_(data) {}

  // Past the end it reads as 0, so looking up to three characters ahead needs no bounds check.
  std::uint8_t At(std::size_t i) const { return i < data_.size() ? data_[i] : 0; }
  bool AtEnd() const { return p_ >= data_.size(); }
  bool Marker(char letter) const { return !AtEnd() && At(p_) == letter && At(p_ + 1) == ':'; }
  void Skip(std::size_t n) { p_ += n; }

  // Scans one section into `part`, ending at `end`; leaves p at the end character.
  void Section(std::uint8_t end, std::span<std::uint8_t> part) {
    std::size_t k = 0;
    if (AtEnd() || At(p_) == end) return;
    for (;;) {
      if (At(p_) == '0' && (At(p_ + 1) == 'x' || At(p_ + 1) == 'X')) {
        const char digits[3] = {static_cast<char>(At(p_ + 2)), static_cast<char>(At(p_ + 3)), 0};
        std::uint8_t value[2] = {0, 0};
        std::int32_t count = 0;
        ::CharToByte(digits, value, &count);
        // Once the part is full, further values are dropped, but the scan still runs on to the end
        // character.
        if (k < part.size()) part[k] = value[0];
        ++k;
        // With the step below this moves three on: in 0x1C the C is examined next.
        p_ += 2;
      }
      ++p_;
      if (AtEnd() || At(p_) == end) return;
    }
  }

 private:
  std::span<const std::uint8_t> data_;
  std::size_t p_ = 0;
};

}  // namespace

void ParsePatchData(std::span<const std::uint8_t> data, PatchParts& parts) {
  PatchScanner scan(data);
  if (scan.Marker('I')) {
    scan.Skip(2);
    scan.Section('T', parts.part1);
  }
  if (!scan.Marker('T')) return;
  scan.Skip(2);
  scan.Section('C', parts.part2);
  if (!scan.Marker('C')) return;
  scan.Skip(2);
  scan.Section(kPart3End, parts.part3);
}

bool ReadPatchFileAt(const std::string& path, PatchParts& parts) {
  const platform::RegularFile in(path, platform::kAnySize, platform::Links::kFollow);
  std::vector<std::uint8_t> data(kPatchFileMaxBytes);
  const std::int64_t got = in.ReadAt(0, data);
  if (got < 0) return false;
  data.resize(static_cast<std::size_t>(got));
  ParsePatchData(data, parts);
  return true;
}

// The copies do not check the span, so image must hold at least 4096 bytes.
void BuildPatchImage(const PatchParts& parts, std::span<std::uint8_t> image) {
  std::fill(image.begin(), image.end(), 0);
  std::memcpy(image.data(), parts.part1.data(), parts.part1.size());
  std::memcpy(image.data() + kPatchPart2Offset, parts.part2.data(), parts.part2.size());
  std::memcpy(image.data() + kPatchPart3Offset, parts.part3.data(), parts.part3.size());
}

}  // namespace flash
