// The patch file: a text of three sections, "I:", "T:" and "C:", each holding byte values
// written as "0x" or "0X" and two hex digits; and the patch block image built from them.
//
// The reader examines every character but the first hex digit of a value: the first section
// ends at the first "T" examined, the second at the first "C" (so 0x3C ends it, 0x3c does
// not), the third at the first byte 0xFF; every section ends at the end of the data. A
// section whose marker is not where the previous one ended is skipped with all after it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace flash {

// Capacities of the three parts and the most of a file that is read.
inline constexpr std::size_t kPatchPart1Size = 512;
inline constexpr std::size_t kPatchPart2Size = 1536;
inline constexpr std::size_t kPatchPart3Size = 2048;
inline constexpr std::size_t kPatchFileMaxBytes = 262144;
// Offsets of the parts in the patch block image.
inline constexpr std::size_t kPatchPart2Offset = kPatchPart1Size;
inline constexpr std::size_t kPatchPart3Offset = kPatchPart1Size + kPatchPart2Size;
static_assert(kPatchPart3Offset + kPatchPart3Size == 4096);

struct PatchParts {
  std::array<std::uint8_t, kPatchPart1Size> part1{};
  std::array<std::uint8_t, kPatchPart2Size> part2{};
  std::array<std::uint8_t, kPatchPart3Size> part3{};
};

// Reads the three sections of `data` into `parts` (which the caller has zeroed).
void ParsePatchData(std::span<const std::uint8_t> data, PatchParts& parts);

// Reads the file at `path` (at most kPatchFileMaxBytes of it) into `parts`: true when the file
// exists and could be read, whatever its content; false too when it is no regular file (a FIFO,
// device node or folder is never read).
bool ReadPatchFileAt(const std::string& path, PatchParts& parts);

// The patch block image: part 1 at 0, part 2 at 512, part 3 at 2048, zero after that.
void BuildPatchImage(const PatchParts& parts, std::span<std::uint8_t> image);

}  // namespace flash
