/*
 * Checks the data items carried in the program: their sizes, lookup by type name and id, glyph
 * positions inside the character tables, and copying to a file. FindResource gives a result that
 * tests false on a miss and otherwise opens onto the item's bytes. The last test writes into its
 * own folder under the test temp directory and removes it at the end.
 */
#include "platform/resource.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "platform/system.h"

namespace {

using platform::FindResource;
using platform::ResourceModule;

TEST(Resources, EveryCarriedItemOfTheProgramHasItsExactSize) {
  struct Item {
    const char* type;
    std::uint32_t id;
    std::size_t size;
  };
  const Item items[] = {
      {"ENCRYPT_DATA", 130, 1024},
      {"CHAR_LIB", 131, 267616},
      {"CHAR_LIB", 132, 4096},
      {"CHAR_LIB", 133, 41804},
  };
  for (const auto& item : items) {
    auto data = FindResource(ResourceModule::kProgram, item.type, item.id);
    ASSERT_TRUE(data) << item.type << " " << item.id;
    EXPECT_EQ(data->size(), item.size) << item.type << " " << item.id;
  }
  // The skin has only a lower bound, so a skin of another size still passes if it exceeds 500
  // bytes.
  auto skin = FindResource(ResourceModule::kProgram, "SKIN_LIB", 129);
  ASSERT_TRUE(skin);
  EXPECT_GT(skin->size(), 500u);
}

TEST(Resources, TypeNamesMatchWithoutCaseAndMissesAreClear) {
  EXPECT_TRUE(FindResource(ResourceModule::kProgram, "char_lib", 132));
  EXPECT_FALSE(FindResource(ResourceModule::kProgram, "CHAR_LIB", 134));
  EXPECT_FALSE(FindResource(ResourceModule::kProgram, "CHAR_LIBX", 131));
  EXPECT_FALSE(FindResource(ResourceModule::kProgram, "", 131));
  // The program's data is not the format library's.
  EXPECT_FALSE(FindResource(ResourceModule::kFatforge, "ENCRYPT_DATA", 130));
}

// Glyphs of the first table take 32 bytes each, 94 to a row, so row 16, column 1 starts at (15 *
// 94 + 0) * 32 = 45120. Glyphs of the second take 16 bytes each and are indexed by character code,
// so 'A' (65) starts at 1040.
TEST(Resources, CharacterLibraryHoldsGlyphsWhereTheTablesSay) {
  auto hzk = FindResource(ResourceModule::kProgram, "CHAR_LIB", 131);
  auto asc = FindResource(ResourceModule::kProgram, "CHAR_LIB", 132);
  ASSERT_TRUE(hzk && asc);
  auto blank = [](std::span<const std::uint8_t> g) {
    for (auto b : g) if (b) return false;
    return true;
  };
  // "啊" is GB2312 B0 A1: row 16, column 1.
  EXPECT_FALSE(blank(hzk->subspan((15 * 94 + 0) * 32, 32)));
  // Row 10 of GB2312 is unassigned.
  EXPECT_TRUE(blank(hzk->subspan((9 * 94 + 0) * 32, 32)));
  EXPECT_FALSE(blank(asc->subspan('A' * 16, 16)));
  EXPECT_TRUE(blank(asc->subspan(' ' * 16, 16)));
  EXPECT_TRUE(blank(asc->subspan(0x07 * 16, 16)));
}

TEST(Resources, WritingAResourceToAFileCopiesItWhole) {
  auto dir = std::filesystem::path(testing::TempDir()) / "qm_resource_test";
  std::filesystem::create_directories(dir);
  auto file = dir / "Vorel.smf";
  ASSERT_TRUE(platform::WriteResourceToFile(ResourceModule::kProgram, "SKIN_LIB", 129, file));
  auto skin = FindResource(ResourceModule::kProgram, "SKIN_LIB", 129);
  std::ifstream in(file, std::ios::binary);
  // Stream-buffer iterators hand over raw bytes; formatted reading would skip those that look like
  // whitespace.
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(bytes, std::vector<std::uint8_t>(skin->begin(), skin->end()));

  // An unknown id must report failure, and so must a target whose parent folder does not exist.
  EXPECT_FALSE(platform::WriteResourceToFile(ResourceModule::kProgram, "SKIN_LIB", 1, file));
  EXPECT_FALSE(platform::WriteResourceToFile(ResourceModule::kProgram, "SKIN_LIB", 129,
                                             dir / "missing-folder" / "x"));
  std::filesystem::remove_all(dir);
}

}  // namespace
