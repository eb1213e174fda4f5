/*
 * Copies the image behind a descriptor to a device, one fixed-size chunk at a time. CopyImage
 * sizes the image through fstat, gets the number of chunks from CopyChunks, and for each chunk
 * reads into a zeroed buffer, clips the length to the volume, writes, and then notes the write.
 * The first failed read or write ends the loop, and the outcome carries the sector where that
 * chunk starts. The descriptor's position is shared state: there is no seek, so reads run on from
 * where the caller left it.
 */
#include "format/image_copy.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "format/format_rules.h"

namespace format {
namespace {

// Reads up to `bytes` bytes, retrying short reads; the bytes read, or -1 on a read error.
std::int64_t ReadFull(int fd, std::uint8_t* buffer, std::size_t bytes) {
  std::size_t done = 0;
  while (done < bytes) {
    const ssize_t n = ::read(fd, buffer + done, bytes - done);
    if (n < 0) {
      // A signal that interrupts the read before any byte arrived is no read error, so the same
      // request is made again.
      if (errno == EINTR) continue;
      return -1;
    }
    // End of file gives a short count instead of an error; CopyImage then keeps the zeros it put
    // in the buffer for the remainder.
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return static_cast<std::int64_t>(done);
}

}  // namespace

std::uint64_t ImageSectorsOf(int fd) {
  if (fd < 0) return 0;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || st.st_size <= 0) return 0;
  const auto bytes = static_cast<std::uint64_t>(st.st_size);
  // A partial last sector counts as a whole one: 1025 bytes give (1025 + 511) / 512 = 3 sectors.
  return (bytes + kSectorBytes - 1) / kSectorBytes;
}

std::int32_t PlannedChunks(int fd, const CopyPlan& plan) {
  return CopyChunks(ImageSectorsOf(fd), plan.least_chunks);
}

CopyOutcome CopyImage(::DeviceHandle device, int fd, const CopyPlan& plan,
                      const std::function<void(std::int32_t, std::int32_t)>& after_chunk,
                      CWrittenSectors* written) {
  CopyOutcome outcome;
  const std::uint64_t image_sectors = ImageSectorsOf(fd);
  if (image_sectors == 0) {
    outcome.status = CopyStatus::kReadFailed;
    return outcome;
  }
  const std::int32_t chunks = CopyChunks(image_sectors, plan.least_chunks);
  std::uint8_t buffer[kChunkBytes];
  for (std::int32_t i = 0; i < chunks; ++i) {
    const std::int64_t offset = static_cast<std::int64_t>(i) * kChunkSectors;
    std::memset(buffer, 0, sizeof buffer);
    if (static_cast<std::uint64_t>(offset) < image_sectors) {
      const std::uint64_t left = image_sectors - static_cast<std::uint64_t>(offset);
      const std::size_t bytes =
          static_cast<std::size_t>(std::min<std::uint64_t>(left, kChunkSectors)) * kSectorBytes;
      if (ReadFull(fd, buffer, bytes) < 0) {
        outcome.status = CopyStatus::kReadFailed;
        outcome.offset = offset;
        return outcome;
      }
    }
    const std::int32_t n = plan.volume ? ChunkLength(offset, *plan.volume) : kChunkSectors;
    // Reaching the end of the volume is a normal finish, so the outcome keeps its initial kCopied.
    if (n == 0) break;
    if (::WriteDisk(device, static_cast<std::int32_t>(offset), n, buffer, KESTREL_AREA_DISK) == 0) {
      outcome.status = CopyStatus::kWriteFailed;
      outcome.offset = offset;
      outcome.first_byte = buffer[0];
      outcome.second_byte = buffer[1];
      return outcome;
    }
    if (written) written->Note(WrittenArea::kDisk, static_cast<std::uint64_t>(offset), buffer,
                               static_cast<std::uint64_t>(n));
    // A clipped chunk was the last that fits in the volume; leaving here also skips the callback
    // for it.
    if (n < kChunkSectors) break;
    if (after_chunk) after_chunk(i, chunks);
  }
  return outcome;
}

}  // namespace format
