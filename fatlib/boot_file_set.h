// The boot file set: the DOS system files a boot disk carries, in copy order, and where the
// library finds their bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string_view>
#include <vector>

namespace fatforge {

inline constexpr char kBootFileType[] = "BOOT_FILE";
// Boot code templates carried by the library (type kBootTemplateType).
inline constexpr char kBootTemplateType[] = "BOOT_TEMPLATE";
inline constexpr std::uint32_t kMbrTemplateId = 1;
inline constexpr std::uint32_t kBootTemplateAId = 2;  // 32 sectors per track
inline constexpr std::uint32_t kBootTemplateBId = 3;  // any other sectors per track
inline constexpr std::uint32_t kFat32TemplateId = 4;
// Folder beside the library whose files replace the carried boot files of the same names.
inline constexpr char kOverrideFolder[] = "bootfiles";

struct BootFile {
  int index;                 // position in the copy order, passed to the progress callback
  std::uint16_t resourceId;
  const char* fileName;
};

inline constexpr int kBootFileCount = 28;
inline constexpr int kCommonBootFiles = 24;  // indexes 0 to 23 go into every set

extern const BootFile kBootFiles[kBootFileCount];

// Attribute byte of a boot file: system and archive (0x24) when the name contains "SYS",
// archive (0x20) otherwise.
std::uint8_t BootFileAttributes(std::string_view fileName);

// Indexes of the set copied for an image with `sectorsPerTrack`: 0 to 23, then 26 and 27
// for 63 sectors per track, else 24 and 25.
std::vector<int> BootSetIndexes(std::uint8_t sectorsPerTrack);

// Folder that holds libfatforge.so (found once when the library loads).
const std::filesystem::path& LibraryDirectory();

}  // namespace fatforge
