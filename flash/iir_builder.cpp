/*
 * Builds the parameter block image for one slot and stores spare copies of it in flash.
 * BuildIirImage reads the geometry from the device, derives a capacity, checks that the configured
 * areas fit, settles descriptor, IDs and serial number, and only then fills the image and hands it
 * to WriteBackupCopy. The order matters: the backup copies are written from the whole image, so
 * the table, the encryption data and the zone sector must already be in it. State shared between
 * slots is the installed serial source, SerialCounter and CdAreaBlocks, all atomic, besides the
 * slot's own record.
 */
#include "flash/iir_builder.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "config/profile.h"
#include "config/station_config.h"
#include "engine/block_size.h"
#include "engine/device_table.h"
#include "engine/flash_descriptor.h"
#include "engine/slot_messages.h"
#include "engine/slot_model.h"
#include "engine/vendor_commands.h"
#include "flash/iir_capacity.h"
#include "platform/regular_file.h"
#include "flash/serial_source.h"
#include "platform/resource.h"
#include "platform/system.h"

namespace flash {
namespace {

// The two patterns are complements, so between them every bit of a block is tried as 0 and as 1.
constexpr std::uint8_t kBackupPatterns[2] = {0x55, 0xAA};

bool HasSignature(const std::uint8_t* p) {
  return std::memcmp(p, kIirSignature, sizeof kIirSignature) == 0;
}

// Blocks the ISO image needs: ((length / 512) + 1) / S + 1; false when it cannot be opened or
// is no regular file (said on the debug output).
bool IsoBlocks(const platform::GbkText& path, std::uint32_t block_sectors, std::uint32_t& out) {
  const platform::RegularFile in(path.bytes(), platform::kAnySize, platform::Links::kFollow);
  if (!in.ok()) {
    platform::DebugOutput("ISO_FILE " + path.bytes() + ": " + platform::DescribeRefusal(in));
    return false;
  }
  // The two additions leave room to spare: an image of 1,048,576 bytes with S = 64 gives (2048 +
  // 1) / 64 + 1 = 33 blocks, although 32 would hold it exactly.
  out = static_cast<std::uint32_t>(((in.size() / kSectorBytes) + 1) / block_sectors + 1);
  return true;
}

}  // namespace

const platform::GbkText& AreasTooLargeText() { return QM_GBK("分区大小超出磁盘容量！"); }

namespace {
// Not owned here: the installed object must outlive every build that may load it. While it is
// null, the incrementing mode falls back to SerialCounter.
std::atomic<CSerialSource*> installed_source{nullptr};
}  // namespace

void SetSerialSource(CSerialSource* source) { installed_source.store(source); }
CSerialSource* SerialSource() { return installed_source.load(); }

bool LoadEncryptData(std::uint8_t* image) {
  const auto data =
      platform::FindResource(platform::ResourceModule::kProgram, kEncryptDataType, kEncryptDataId);
  // A resource that is too short is refused before the image is touched; from a longer one only
  // the first 1024 bytes are taken.
  if (!data || data->size() < kEncryptDataSize) return false;
  std::memcpy(image + kEncryptDataOffset, data->data(), kEncryptDataSize);
  return true;
}

// Each candidate block must take both patterns before the image is tried on it. `image` must hold
// a full block of block_sectors sectors, and the caller's copy is changed too: it keeps the number
// of the block that was used.
void WriteBackupCopy(int slot, std::uint8_t* image, std::uint32_t block_sectors,
                     std::int32_t first, std::int32_t end, std::size_t field) {
  const std::size_t block_bytes = std::size_t{block_sectors} * kSectorBytes;
  auto scratch = std::make_unique<std::uint8_t[]>(block_bytes);
  for (std::int32_t b = first; b < end; ++b) {
    bool patterns_ok = true;
    for (const std::uint8_t pattern : kBackupPatterns) {
      std::memset(scratch.get(), pattern, block_bytes);
      ::EraseFlash(engine::DeviceHandle(slot), 0, b, 1);
      // A result of 0 counts as a failed write; the second pattern is then not tried and the
      // search moves to the next block.
      if (::WriteBlockCheck(engine::DeviceHandle(slot), b, 1, scratch.get(), 0) == 0) {
        patterns_ok = false;
        break;
      }
    }
    if (!patterns_ok) continue;
    // Stored before the write, so that the copy in flash names its own block and carries a
    // checksum that covers that number.
    StoreBlockField(image, field, static_cast<std::uint32_t>(b));
    ::EraseFlash(engine::DeviceHandle(slot), 0, b, 1);
    if (::WriteBlockCheck(engine::DeviceHandle(slot), b, 1, image, 0) != 0) {
      engine::SlotRecord& record = engine::SlotRecords[slot];
      (field == iir::kBackupA ? record.BackupABlock : record.BackupBBlock).store(b);
      return;
    }
    ::EraseFlash(engine::DeviceHandle(slot), 0, b, 1);  // no damaged copy stays behind
    // Takes back the number stored above and renews the checksum, so the image never names a block
    // that refused it.
    StoreBlockField(image, field, 0);
  }
}

// `image` is left untouched until the area plan's inputs are known; a failure after that leaves it
// partly filled. `out` is reset once the device has been read, and its areas are filled only when
// the table is built.
bool BuildIirImage(int slot, IirVariant variant, const std::string& profile_path,
                   std::uint8_t* image, IirBuildOutcome& out) {
  const config::StationConfig& c = config::TheStationConfig();
  const bool factory = variant == IirVariant::kFactory;
  engine::SendSlotText(slot, QM_GBK("开始写入IIR表"));

  ::GetFlashNum(engine::DeviceHandle(slot), 0, 0, 0);
  std::uint8_t info[KESTREL_DEVICE_INFO_SIZE] = {};
  ::GetDeviceInfo(engine::DeviceHandle(slot), info);
  const std::uint32_t chips = LoadLe32(info + KESTREL_INFO_FLASH_COUNT);
  const std::uint32_t blocks = LoadLe32(info + KESTREL_INFO_BLOCKS_PER_CHIP);
  const std::uint32_t s = LoadLe32(info + KESTREL_INFO_BLOCK_SECTORS);
  std::int32_t type = 0, tolerance = 0;
  ::GetFlasType(engine::DeviceHandle(slot), &type, &tolerance);
  std::int32_t zone_blocks = 0, usable = 0;
  engine::ReadBlockStats(engine::DeviceHandle(slot), &zone_blocks, &usable);
  out = {};
  out.block_sectors = s;
  out.flash_type = static_cast<std::uint32_t>(type);
  out.zone_blocks = static_cast<std::uint32_t>(zone_blocks);
  // A zeroed record (the device did not answer) or a block beyond the buffers: no build, and
  // nothing written.
  if (s == 0) return false;
  // This bound also protects the backup writes, which read S sectors from an image buffer of fixed
  // size.
  if (engine::BlockTooLarge(s)) {
    engine::SendSlotText(slot, engine::BlockTooLargeText(s));
    return false;
  }

  IirInputs in;
  in.variant = variant;
  in.flash_type = out.flash_type;
  in.block_sectors = s;
  const auto u = static_cast<std::uint32_t>(usable);
  if (factory) {
    // Without AUTORUN the ISO file is not looked at; iso_blocks stays 0 and the CD-ROM area comes
    // from the size class alone.
    if (c.AUTORUN == 1 && !IsoBlocks(c.ISO_FILE, s, in.iso_blocks)) return false;
    const CapacityClass cls = ApplyCapacityTable(c, in.flash_type, s, chips * blocks);
    // The limit is applied after the lookup because the table matches exact totals: 4096 blocks
    // cut to 4000 beforehand would match no class.
    in.capacity = std::min(cls.capacity, u);
    in.cd_size = cls.cd_size;
  } else {
    in.capacity = ReduceScanCapacity(in.flash_type, ScanStartCapacity(chips, blocks), u);
  }

  std::memset(image, 0, kIirImageSize);
  std::uint8_t sector[kSectorBytes];
  const int lookups = factory ? kFactoryIirLookups : kScanIirLookups;
  // Stops at the first sector that carries the signature. Finding none is no failure: the
  // descriptor then stays unset unless a detected one is pending.
  for (int i = 0; i < lookups; ++i) {
    std::memset(sector, 0, sizeof sector);
    ::ReadDisk(engine::DeviceHandle(slot), kHiddenIirSector, 1, sector, KESTREL_AREA_HIDDEN);
    if (HasSignature(sector)) {
      engine::FlashDescriptorBytes on_disk;
      std::memcpy(on_disk.data(), sector + iir::kDescriptor, on_disk.size());
      in.descriptor = on_disk;
      break;
    }
  }

  IirAreas areas;
  // The plan depends on neither descriptor, IDs nor serial number, so it can run before any of
  // them is fetched.
  if (PlanIirAreas(c, in, areas) != IirPlanError::kNone) {
    engine::SendFailureText(slot, AreasTooLargeText());
    return false;
  }
  // The areas fit: only now is a pending descriptor consumed and a serial number drawn.
  if (engine::FlashDescriptorBytes detected; engine::TakeFlashDescriptor(detected))
    in.descriptor = detected;

  config::CProfile profile(profile_path);
  profile.ReadHexNumber(config::kSectionIir, "PID", 0, in.pid);
  profile.ReadHexNumber(config::kSectionIir, "VID", config::kDefaultVid, in.vid);

  GuidBytes guid{};
  // Only mode 0 uses these bytes. Going on after a failure would give a serial number of sixteen
  // "0" characters.
  if (c.SERIALOPNO == kSerialGuid && !platform::RandomBytes(guid)) return false;
  CSerialSource* source = SerialSource();
  if (factory && c.SERIALOPNO == kSerialIncrementing && source != nullptr) {
    // Drawn last of all, so that a build that stops earlier uses up no number.
    std::uint32_t number = 0;
    platform::GbkText refusal;
    if (!source->NextSerialNumber(c, number, refusal)) {
      // The row (and the run's record) ends on the refusal, not on the stage's generic text.
      engine::SendFailureText(slot, refusal);
      return false;
    }
    in.serial = IncrementingSerial(c, number);
  } else {
    std::uint32_t counter = 0;
    if (factory && c.SERIALOPNO == kSerialIncrementing)
      counter = static_cast<std::uint32_t>(SerialCounter.fetch_add(1));
    in.serial = MakeSerial(c, variant, guid, counter);
  }
  engine::SlotRecords[slot].IirSerial.assign(in.serial.begin(), in.serial.end());

  IirTable table;
  // The result is not tested because PlanIirAreas has already accepted the same area inputs; what
  // was added since does not affect it.
  BuildIirTable(c, in, table, &out.areas);
  std::memcpy(image, table.data(), table.size());
  // A scan build has no CD-ROM area and leaves the value of the last factory build in place.
  if (factory) CdAreaBlocks.store(out.areas.cd_rom);

  if (!LoadEncryptData(image)) return false;
  ::ReadDisk(engine::DeviceHandle(slot), kZoneSectorNumber, 1, image + kZoneCopyOffset,
             KESTREL_AREA_HIDDEN);

  // Type 3 gets copy A only, from its own block range, and its copy B field stays 0.
  if (out.flash_type == kFlashType3) {
    WriteBackupCopy(slot, image, s, kBackupAFirstType3, kBackupAEndType3, iir::kBackupA);
  } else {
    // Copy A goes first, so in flash its copy B field is still 0, while copy B also carries the
    // block number of copy A.
    WriteBackupCopy(slot, image, s, kBackupAFirst, kBackupAEnd, iir::kBackupA);
    WriteBackupCopy(slot, image, s, kBackupBFirst, kBackupBEnd, iir::kBackupB);
  }
  return true;
}

}  // namespace flash
