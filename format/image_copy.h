// Copying the format library's image onto a device, 128 sectors per transfer.
//
// The copy covers every sector of the image file (its length from fstat) and at least a given
// number of chunks; whatever a chunk holds beyond the image's end is zeros, never the rest of
// an earlier transfer. The image is read sequentially from where the library left the file
// (offset 0 after FlushImageDisk).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include "format/written_sectors.h"
#include "kestrel/kestrel.h"

namespace format {

// Sectors of the image behind a descriptor: its length / 512 rounded up; 0 for the invalid
// descriptor and when the length cannot be learnt.
std::uint64_t ImageSectorsOf(int fd);

struct CopyPlan {
  std::int32_t least_chunks = 0;       // chunks written even when the image is shorter
  std::optional<std::int64_t> volume;  // no chunk reaches beyond this many sectors
};

enum class CopyStatus { kCopied, kReadFailed, kWriteFailed };

struct CopyOutcome {
  CopyStatus status = CopyStatus::kCopied;
  std::int64_t offset = 0;      // sector of the failed transfer
  std::uint8_t first_byte = 0;  // first two bytes of the failed transfer's data
  std::uint8_t second_byte = 0;
};

// Chunks the copy of the image behind `fd` under `plan` takes.
std::int32_t PlannedChunks(int fd, const CopyPlan& plan);

// Copies the image behind `fd` to the disk area of `device`. `after_chunk(i, chunks)` runs after
// every whole chunk written; `written`, when given, notes every transfer the device took as
// written into the disk area. An image that cannot be read (invalid descriptor, empty image,
// failed read) ends the copy with kReadFailed; a refused write with kWriteFailed.
CopyOutcome CopyImage(::DeviceHandle device, int fd, const CopyPlan& plan,
                      const std::function<void(std::int32_t, std::int32_t)>& after_chunk,
                      CWrittenSectors* written);

}  // namespace format
