/*
 * Checks how patch text becomes three byte arrays, how those arrays are laid out in one image, and
 * what reading from disk reports. Most tests go through Parse, and NonZero flattens the result
 * into a list, so a case states only the bytes it expects to be set.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "flash/patch_file.h"
#include "platform/system.h"

namespace flash {
namespace {

PatchParts Parse(const std::string& text) {
  PatchParts parts;
  // The length is passed with the pointer, so a 0xFF byte in the text is ordinary input. The view
  // borrows the string only for this call.
  ParsePatchData({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()}, parts);
  return parts;
}

// The parts as (part, index, value) for every non-zero byte.
struct Byte {
  int part;
  std::size_t index;
  std::uint8_t value;
  friend bool operator==(const Byte&, const Byte&) = default;
};
// A parsed 0x00 looks the same as a byte that was not set, so the cases use non-zero values only.
std::vector<Byte> NonZero(const PatchParts& p) {
  std::vector<Byte> out;
  auto scan = [&](int part, std::span<const std::uint8_t> bytes) {
    for (std::size_t i = 0; i < bytes.size(); ++i)
      if (bytes[i] != 0) out.push_back({part, i, bytes[i]});
  };
  scan(1, p.part1);
  scan(2, p.part2);
  scan(3, p.part3);
  return out;
}

TEST(PatchFile, SectionsEndAtTheirCharactersAsTheScanExaminesThem) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<Byte> bytes;
  };
  // The literal is split after \xFF because a hex escape takes every hex digit that follows, and
  // the 0 of "0x05" would become part of it. In the 0x3C case the value itself is kept, but 0x11
  // and 0x22 are lost, because the section closed at the digit C and no later C: is looked for.
  const std::vector<Case> cases = {
      {"three sections, the third ended by 0xFF",
       "I:0x01,0x02 T:0x03 C:0x04\xFF" "0x05",
       {{1, 0, 1}, {1, 1, 2}, {2, 0, 3}, {3, 0, 4}}},
      {"0x3C ends the second section at its digit C: the third is not found",
       "I:0x01 T:0x3C,0x11 C:0x22", {{1, 0, 1}, {2, 0, 0x3C}}},
      {"0x3c does not end it", "I:0x01 T:0x3c,0x11 C:0x22", {{1, 0, 1}, {2, 0, 0x3C}, {2, 1, 0x11}, {3, 0, 0x22}}},
      {"no markers at all", "just a comment 0x12, 0x34", {}},
      {"no I: section: read from the first character as if it were empty",
       "T:0x0A C:0x0B\xFF", {{2, 0, 0x0A}, {3, 0, 0x0B}}},
      {"upper-case X and text between the values",
       "I: first 0X7f then, 0x80; end T:", {{1, 0, 0x7F}, {1, 1, 0x80}}},
      {"a T inside the first section ends it there",
       "I:0x01 Table 0x02 T:0x03", {{1, 0, 1}}},
      {"an empty first section", "I:T:0x09", {{2, 0, 9}}},
      {"data ending inside a value keeps the lone digit", "I:0x4", {{1, 0, 4}}},
      {"a value whose first digit is the end character is still taken", "T:0xC5", {{2, 0, 0xC5}}},
  };
  for (const Case& tc : cases) EXPECT_EQ(NonZero(Parse(tc.text)), tc.bytes) << tc.name;
}

TEST(PatchFile, ValuesBeyondAPartsCapacityAreDropped) {
  std::string text = "I:";
  // 600 values are more than part1 holds. The surplus must neither run over into part2 nor keep
  // the T: marker from being found.
  for (int i = 0; i < 600; ++i) text += "0x11,";
  text += "T:0x22";
  const PatchParts p = Parse(text);
  for (std::size_t i = 0; i < p.part1.size(); ++i) ASSERT_EQ(p.part1[i], 0x11) << i;
  EXPECT_EQ(p.part2[0], 0x22);
  EXPECT_EQ(p.part2[1], 0);
}

TEST(PatchFile, ImagePlacesThePartsAt0And512And2048) {
  const PatchParts p = Parse("I:0x01,0x02 T:0x03 C:0x04\xFF");
  // The 0xEE fill shows that the builder clears the gaps: a count of 4 non-zero bytes is possible
  // only if all the others were overwritten with zero.
  std::vector<std::uint8_t> image(kPatchFileMaxBytes, 0xEE);
  BuildPatchImage(p, image);
  EXPECT_EQ(image[0], 1);
  EXPECT_EQ(image[1], 2);
  EXPECT_EQ(image[512], 3);
  EXPECT_EQ(image[2048], 4);
  std::size_t non_zero = 0;
  for (auto b : image) non_zero += b != 0;
  EXPECT_EQ(non_zero, 4u);
}

TEST(PatchFile, ReadingAFileTrueWhateverItHoldsFalseWhenMissing) {
  // The process id keeps test runs going on at the same time out of each other's folder.
  const auto dir = platform::TempDirectory() / ("qm-patch-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const auto file = dir / "patch.txt";
  // The temporary stream closes at the end of this statement, so the data is in the file before it
  // is read.
  std::ofstream(file, std::ios::binary) << "I:0x5A";
  PatchParts p;
  EXPECT_TRUE(ReadPatchFileAt(file.string(), p));
  EXPECT_EQ(p.part1[0], 0x5A);
  std::ofstream(file, std::ios::binary | std::ios::trunc) << "";
  PatchParts empty;
  EXPECT_TRUE(ReadPatchFileAt(file.string(), empty));
  EXPECT_EQ(NonZero(empty), std::vector<Byte>{});
  PatchParts none;
  EXPECT_FALSE(ReadPatchFileAt((dir / "missing.txt").string(), none));
  EXPECT_FALSE(ReadPatchFileAt(dir.string(), none)) << "a folder is no patch file";
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace flash
