/*
 * Builds 32-byte FAT directory entries in memory supplied by the caller. The name helpers make the
 * 11-byte field that WriteFileEntry copies in, FirstFreeEntry gives the index of an unused entry,
 * and CurrentStamp supplies the date and time. No state is kept between calls.
 */
#include "fatlib/root_directory.h"

#include <cstring>
#include <ctime>

#include "fatlib/little_endian.h"
#include "platform/system.h"

namespace fatforge {

void MakeShortName(const char* fileName, std::size_t maxLength, std::uint8_t out[11]) {
  std::memset(out, ' ', 11);
  std::size_t len = 0;
  while (len < maxLength && fileName[len] != '\0') ++len;
  std::size_t i = 0;
  for (std::size_t o = 0; i < len && fileName[i] != '.'; ++i) {
    // Characters past the eighth are dropped while the scan goes on to the dot: "LONGFILENAME.BIN"
    // becomes "LONGFILEBIN".
    if (o < 8) out[o++] = static_cast<std::uint8_t>(fileName[i]);
  }
  if (i < len) {  // fileName[i] is the first '.'
    ++i;
    // Later dots are copied like other characters, so "A.B.C" gets the extension "B.C".
    for (std::size_t o = 8; i < len && o < 11; ++i) out[o++] = static_cast<std::uint8_t>(fileName[i]);
  }
}

void MakeLabelName(const char* label, int length, std::uint8_t out[11]) {
  std::memset(out, ' ', 11);
  if (label == nullptr || length <= 0) return;
  std::memcpy(out, label, static_cast<std::size_t>(length < 11 ? length : 11));
}

int FirstFreeEntry(const std::uint8_t* root, int entries) {
  for (int i = 0; i < entries; ++i) {
    // A deleted entry starts with 0xE5, not 0, so it counts as taken.
    if (root[i * dirent::kEntrySize] == 0) return i;
  }
  return -1;
}

void WriteFileEntry(std::uint8_t* e, const std::uint8_t name[11], std::uint8_t attributes,
                    std::uint32_t size, std::uint32_t firstCluster,
                    const platform::DosDateTime& stamp) {
  std::memset(e, 0, dirent::kEntrySize);
  std::memcpy(e + dirent::kName, name, 11);
  e[dirent::kAttributes] = attributes;
  Put16(e + dirent::kCreateTime, stamp.time);
  Put16(e + dirent::kCreateDate, stamp.date);
  Put16(e + dirent::kAccessDate, stamp.date);
  // The cluster number is split in two: 0x00012345 stores 0x0001 here and 0x2345 in the low field.
  Put16(e + dirent::kClusterHigh, firstCluster >> 16);
  Put16(e + dirent::kWriteTime, stamp.time);
  Put16(e + dirent::kWriteDate, stamp.date);
  Put16(e + dirent::kClusterLow, firstCluster & 0xFFFF);
  Put32(e + dirent::kSize, size);
}

platform::DosDateTime CurrentStamp() {
  // Day 1 plus month 1 shifted left by 5 gives 0x21; year 0 means 1980.
  platform::DosDateTime stamp{0x0021, 0};  // 1980-01-01 00:00
  std::time_t now = std::time(nullptr);
  std::tm utc{};
  if (now == static_cast<std::time_t>(-1) || gmtime_r(&now, &utc) == nullptr) {
    platform::DebugOutput("error : time convert errr! ");
    return stamp;
  }
  platform::DosDateTime converted;
  if (!platform::ToDosDateTime(utc, converted)) {
    platform::DebugOutput("ERROR: time conver error! ");
    return stamp;
  }
  return converted;
}

}  // namespace fatforge
