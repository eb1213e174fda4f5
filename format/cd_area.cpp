// CFormatTask's CD-ROM area: the stored information block's CD-ROM size, the ISO image in
// mode 5 and the disk area's volume in mode 3.
#include <cstring>
#include <memory>
#include <mutex>
#include <new>

#include "config/station_config.h"
#include "engine/device_table.h"
#include "engine/slot_model.h"
#include "engine/vendor_commands.h"
#include "fatlib/fatforge.h"
#include "format/format_rules.h"
#include "format/format_task.h"
#include "format/image_copy.h"
#include "format/info_block.h"
#include "format/volume_image.h"
#include "platform/regular_file.h"
#include "format/written_sectors.h"

namespace format {
namespace {

std::int32_t DeviceInfoField(const std::uint8_t* record, int offset) {
  return static_cast<std::int32_t>(LoadLe32(record + offset));
}

}  // namespace

bool CFormatTask::UpdateInfoBlock(int slot, std::int32_t first, std::int32_t second) {
  const ::DeviceHandle device = engine::DeviceHandle(slot);
  // The buffer holds one erase block of at most 512 sectors; a larger block is not read.
  std::uint8_t record[KESTREL_DEVICE_INFO_SIZE] = {};
  ::GetDeviceInfo(device, record);
  const std::int32_t block_sectors = DeviceInfoField(record, KESTREL_INFO_BLOCK_SECTORS);
  if (block_sectors <= 0 || block_sectors > kInfoBlockMaxSectors) return false;
  const std::size_t block_bytes = static_cast<std::size_t>(block_sectors) * kSectorBytes;

  std::int32_t found = -1;
  for (std::int32_t k = 0; k < kInfoBlockSearchBlocks; ++k) {
    // Cleared first, so a failed read can never show an earlier disk's block.
    std::memset(InfoBlockBuffer, 0, block_bytes);
    if (::ReadBlock(device, k, 1, InfoBlockBuffer, 0) != 0 && HasInfoSignature(InfoBlockBuffer)) {
      found = k;
      break;
    }
  }
  if (found < 0) return false;
  ApplyCdArea(InfoBlockBuffer, static_cast<std::int32_t>(cd_area_blocks_),
              static_cast<std::uint16_t>(first), static_cast<std::uint16_t>(second));
  ::EraseFlash(device, 0, found, 1);
  ::WriteBlock(device, found, 1, InfoBlockBuffer, 0);
  return true;
}

bool CFormatTask::WriteCdArea(int slot) {
  const ::DeviceHandle device = own_device_;
  cd_refusal_ = CdRefusal::kNone;
  const auto Refuse = [this](CdRefusal why) {
    cd_refusal_ = why;
    return false;
  };
  if (device == nullptr) return Refuse(CdRefusal::kNoDevice);

  if (!OpenIso() || !iso_->ok()) return Refuse(CdRefusal::kNoIso);
  const auto length = static_cast<std::int64_t>(iso_->size());
  const std::int64_t iso_sectors = IsoSectors(length);

  // The room limit is checked before the ISO is read, so an oversized file is never loaded.
  std::uint8_t record[KESTREL_DEVICE_INFO_SIZE] = {};
  ::GetDeviceInfo(engine::DeviceHandle(slot), record);
  const std::int32_t block_sectors = DeviceInfoField(record, KESTREL_INFO_BLOCK_SECTORS);
  const std::int64_t total_blocks =
      static_cast<std::int64_t>(DeviceInfoField(record, KESTREL_INFO_FLASH_COUNT)) *
      DeviceInfoField(record, KESTREL_INFO_BLOCKS_PER_CHIP);
  const std::int64_t iso_blocks = IsoBlocks(iso_sectors, block_sectors);
  if (!IsoFitsRoom(iso_blocks, total_blocks, block_sectors)) return Refuse(CdRefusal::kIsoTooLarge);

  const std::int64_t write_sectors = CdWriteSectors(iso_blocks, block_sectors);
  const std::int64_t buffer_bytes = IsoBufferSectors(iso_sectors, write_sectors) * kSectorBytes;
  // Zero-filled: the chunks reaching beyond the ISO's end carry zeros.
  std::unique_ptr<std::uint8_t[]> buffer(new (std::nothrow)
                                             std::uint8_t[static_cast<std::size_t>(buffer_bytes)]());
  if (!buffer) return Refuse(CdRefusal::kNoMemory);
  if (iso_->ReadAt(0, {buffer.get(), static_cast<std::size_t>(length)}) != length) return Refuse(CdRefusal::kNoIso);

  {
    const std::lock_guard lock(engine::FormatMutex());
    if (!UpdateInfoBlock(slot, kCdAreaValue, kCdAreaValue)) return Refuse(CdRefusal::kNoInfoBlock);
  }
  if (engine::SetDeviceMode(device, kModeCdRom) == 0) return Refuse(CdRefusal::kNoCdMode);
  for (std::int64_t o = 0; o < write_sectors; o += kChunkSectors) {
    if (::WriteDisk(device, static_cast<std::int32_t>(o), kChunkSectors,
                    buffer.get() + o * kSectorBytes, KESTREL_AREA_DISK) == 0) {
      // Back to the disk area, so that a caller formatting the disk next addresses the disk
      // and not the CD-ROM area.
      engine::SetDeviceMode(device, kModeDisk);
      // An area of no blocks refuses its first write: the disk was given no CD-ROM size.
      return Refuse(cd_area_blocks_ == 0 ? CdRefusal::kNoRoom : CdRefusal::kWriteFailed);
    }
    if (written_) {
      written_->Note(WrittenArea::kCdRom, static_cast<std::uint64_t>(o), buffer.get() + o * kSectorBytes,
                     kChunkSectors);
    }
  }
  engine::SetDeviceMode(device, kModeDisk);
  buffer.reset();
  std::uint8_t mode = 0;
  engine::GetDeviceMode(device, &mode);

  std::uint32_t capacity = 0;
  ::ReadLogicCapacoty(device, &capacity, nullptr);
  const std::uint32_t volume = VolumeSectors(capacity, kCdDiskReserveSectors);
  if (volume == 0) return Refuse(CdRefusal::kNoDiskVolume);
  if (TakeImage({kLayoutStart32, kTrack32, false}, volume, kDiskImageSectors) != ImageBuild::kBuilt)
    return Refuse(CdRefusal::kNoDiskVolume);
  const CopyOutcome outcome = CopyImage(device, image_.fd(), CopyPlan{kDiskChunks, volume}, nullptr, written_);
  return outcome.status == CopyStatus::kCopied || Refuse(CdRefusal::kNoDiskVolume);
}

}  // namespace format
