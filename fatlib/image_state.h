// ImageState: the one image the library builds at a time (one per process, no lock: the
// callers serialise every use of the library).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "fatlib/fat_geometry.h"
#include "fatlib/mbr_builder.h"
#include "fatlib/pbr_builder.h"

namespace fatforge {

inline constexpr std::uint32_t kDefaultImageSectors = 4096;
inline constexpr std::uint32_t kImageGranuleSectors = 32;  // the image length's multiple
inline constexpr std::uint32_t kFatBufferSectors = 1024;
inline constexpr int kInvalidHandle = -1;

// Where the image is in its life: Reset -> Built -> (Filled) -> Flushed -> Closed (Reset).
enum class ImagePhase : std::uint8_t {
  kReset,    // parameters stored, no file
  kFailed,   // CreateDisk could not create the file (or refused the volume)
  kOpened,   // file created and pre-filled, but no layout (partitioned, bad sectors/track)
  kBuilt,    // layout and buffers computed; SetLable / CopySysFile add to them
  kFlushed,  // image complete, positioned at 0
  kBroken,   // a write into the image failed: the handle is withheld from the caller
};

struct ImageState {
  int imageFile = kInvalidHandle;  // open descriptor, or kInvalidHandle
  ImagePhase phase = ImagePhase::kReset;
  std::string imagePath;           // path of the file this library created; empty when none
  std::uint8_t diskType = 0;
  std::uint8_t sectorsPerTrack = 0;
  std::uint32_t totalSectors = 0;
  std::uint32_t imageSectors = 0;
  std::uint8_t speed = 0;
  std::uint32_t nextCluster = 2;
  std::uint8_t mbrSector[512] = {};
  std::uint8_t bootSector[512] = {};
  std::uint8_t fatBuffer[kFatBufferSectors * kSectorSize] = {};
  std::uint8_t rootBuffer[kRootEntries * kDirEntrySize] = {};
  // The buffers are all zeros from these offsets on: what is reset before the next image, and
  // the part of the FAT and the root directory that a flush writes over the pre-filled zeros.
  std::size_t fatBytesUsed = 0;
  std::size_t rootBytesUsed = 0;
  std::uint8_t mbrTemplate[512] = {};
  std::uint8_t bootTemplate[512] = {};
  std::uint32_t bootSectorLba = 0;
  std::uint8_t fatType = 0;
  std::uint8_t sectorsPerCluster = 0;
  std::uint8_t fatCount = 0;
  std::uint16_t rootSectors = 0;
  std::uint32_t sectorsPerFat = 0;
  std::uint32_t firstDataSector = 0;  // image sector of cluster 2
  std::uint32_t rootDirSector = 0;    // image sector of the root directory
  std::uint32_t dataClusters = 0;     // clusters of the volume's data area
  std::uint32_t imageLength = 0;      // sectors the file was pre-filled to
  std::optional<MbrBuilder> mbr;
  std::optional<PbrBuilder> pbr;
};

// The process's image state.
ImageState& Image();

}  // namespace fatforge
