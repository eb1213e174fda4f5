#include "format/format_task.h"

#include <sys/statvfs.h>

#include <atomic>
#include <mutex>
#include <string>
#include <functional>
#include <optional>
#include <thread>

#include "config/station_config.h"
#include "engine/device_table.h"
#include "engine/gbk_format.h"
#include "engine/slot_messages.h"
#include "engine/slot_model.h"
#include "engine/vendor_commands.h"
#include "fatlib/fatforge.h"
#include "format/format_rules.h"
#include "format/image_copy.h"
#include "format/info_block.h"
#include "format/verify_rules.h"
#include "format/volume_image.h"
#include "format/written_sectors.h"
#include "platform/regular_file.h"
#include "platform/system.h"

namespace format {
namespace {
std::atomic<int> g_waiting_for_lock{0};

// Below this much free room the temporary folder cannot take an image's records.
constexpr std::uint64_t kLeastImageRoomBytes = 1u << 20;

// The temporary folder's name, when it has no room for the image: the likely cause of an image
// the library could not write.
std::optional<platform::GbkText> FullTemporaryFolder() {
  const std::filesystem::path folder = platform::TempDirectory();
  struct statvfs room {};
  if (::statvfs(folder.c_str(), &room) != 0) return std::nullopt;
  if (std::uint64_t{room.f_bavail} * room.f_frsize >= kLeastImageRoomBytes) return std::nullopt;
  return QM_GBK("临时文件夹已满，无法建立磁盘映像：") +
         platform::GbkText::FromUtf8(folder.string()).value_or(platform::GbkText());
}

// A volume the format library refuses, named with its size before anything is built.
bool RefuseOversizedVolume(std::uint32_t volume, const std::function<void(const platform::GbkText&)>& say) {
  if (volume < kMaxFatVolumeSectors) return false;
  say(engine::FormatGbk(QM_GBK("卷的大小%dMB超过FAT格式的上限32GB，不能格式化"),
                        static_cast<int>(volume / 2048)));
  return true;
}

}  // namespace

int FormatsWaitingForLock() { return g_waiting_for_lock.load(); }

CFormatTask::CFormatTask() = default;

CFormatTask::~CFormatTask() = default;

void CFormatTask::Say(int slot, const platform::GbkText& text) {
  Text = text;
  engine::SendSlotText(slot, text);
}

void CFormatTask::SayProgress(int slot, std::int32_t position, const platform::GbkText& text) {
  Text = text;
  engine::SendSlotPosThenText(slot, position, text);
}

ImageBuild CFormatTask::TakeImage(const ImageLayout& layout, std::uint32_t volume_sectors,
                                  std::uint32_t image_sectors) {
  g_waiting_for_lock.fetch_add(1);
  const std::lock_guard lock(engine::FormatMutex());
  g_waiting_for_lock.fetch_sub(1);
  const ImageBuild built =
      BuildVolumeImage(layout, volume_sectors, image_sectors, config::TheStationConfig().DISK_NAME, this);
  image_.Take(built == ImageBuild::kBuilt ? ::GetFilehandle() : -1);
  ::Disk_Close();
  return built;
}

::DeviceHandle CFormatTask::OwnDeviceOf(int slot) const {
  // Matched by identity, never by position or name: a disk of the identifier that is not in
  // the device table (one plugged since detection) shifts positions, and a fresh disk put in
  // place of the slot's pulled one has its name but was never erased or programmed.
  const ::DeviceHandle mine = engine::DeviceHandle(slot);
  for (std::int32_t j = 0; j < OwnDeviceCount && j < kOwnDeviceSlots; ++j) {
    if (engine::SameDevice(OwnDevices[static_cast<std::size_t>(j)], mine)) {
      return OwnDevices[static_cast<std::size_t>(j)];
    }
  }
  return nullptr;
}

void CFormatTask::OpenOwnDevices(int slot) {
  OwnDevices.fill(nullptr);
  OwnDeviceCount = 0;
  // Named by the supported identifier, as detection opens the device table: a disk that does
  // not carry it (another USB disk of the machine) is never opened, so it gets no command.
  ::DiskInit(OwnDevices.data(), kOwnDeviceOpen, &OwnDeviceCount, engine::kFirmwareId);
  if (OwnDeviceCount < 0 || OwnDeviceCount > kOwnDeviceOpen) OwnDeviceCount = 0;
  own_device_ = OwnDeviceOf(slot);
}

void CFormatTask::CloseOwnDevices() {
  ::DiskExit(OwnDevices.data(), OwnDeviceCount);
  OwnDevices.fill(nullptr);
  OwnDeviceCount = 0;
  own_device_ = nullptr;
}

std::uint32_t CFormatTask::RecordedCdAreaBlocks(int slot) const {
  std::uint8_t table[kIirTransferBytes] = {};
  if (::ReadIIR(engine::DeviceHandle(slot), table, kIirTransferBytes, 0) == 0) return 0;
  if (!HasInfoSignature(table)) return 0;
  return LoadLe32(table + info::kCdRomBlocks);
}

bool CFormatTask::OpenIso() {
  if (iso_) return iso_->refusal() != platform::FileRefusal::kNotRegular;
  const platform::GbkText& path = config::TheStationConfig().ISO_FILE;
  iso_ = std::make_unique<platform::RegularFile>(path.bytes(), platform::kAnySize,
                                                 platform::Links::kFollow);
  if (iso_->ok()) return true;
  platform::DebugOutput("ISO_FILE " + path.bytes() + ": " + platform::DescribeRefusal(*iso_));
  return iso_->refusal() != platform::FileRefusal::kNotRegular;
}

bool CFormatTask::ImageUsable(int slot, ImageBuild built) {
  if (built == ImageBuild::kBuilt) return true;
  if (built == ImageBuild::kNoImageFolder) {
    Say(slot, QM_GBK("临时文件夹无法使用：") +
                  platform::GbkText::FromUtf8(platform::TempDirectory().string()).value_or(platform::GbkText()));
  } else {
    Say(slot, QM_GBK("系统文件复制失败！"));
  }
  return false;
}

std::int32_t CFormatTask::EndFailedCopy(int slot, const CopyOutcome& outcome,
                                        const platform::GbkText& write_failure) {
  if (outcome.status == CopyStatus::kReadFailed) {
    Say(slot, FullTemporaryFolder().value_or(QM_GBK("格式化失败！")));
  } else {
    Say(slot, write_failure);
  }
  return 0;
}

CFormatTask::CdRefusalText CFormatTask::CdRefusalTextOf(CdRefusal why) {
  switch (why) {
    case CdRefusal::kNone:
      break;
    case CdRefusal::kNoDevice:
      return {QM_GBK("无设备"), "the slot's device is not open"};
    case CdRefusal::kNoIso:
      return {QM_GBK("ISO文件无法读取"), "ISO_FILE cannot be read"};
    case CdRefusal::kIsoTooLarge:
      return {QM_GBK("ISO文件超出可用空间"), "the ISO image does not fit the disk"};
    case CdRefusal::kNoMemory:
      return {QM_GBK("内存不足"), "no memory for the ISO image"};
    case CdRefusal::kNoInfoBlock:
      return {QM_GBK("未找到信息块"), "no stored information block"};
    case CdRefusal::kNoCdMode:
      return {QM_GBK("无法进入CD-ROM模式"), "the device refused mode 5"};
    case CdRefusal::kNoRoom:
      return {QM_GBK("CD-ROM区大小为0"),
              "the CD-ROM area has 0 blocks: the disk's size class gives no CD size and the ISO "
              "image is sized in only with AUTORUN 1"};
    case CdRefusal::kWriteFailed:
      return {QM_GBK("CD-ROM区写入失败"), "a write into the CD-ROM area failed"};
    case CdRefusal::kNoDiskVolume:
      return {QM_GBK("磁盘区格式化失败"), "the disk area's volume after the CD-ROM area could not be written"};
  }
  return {platform::GbkText(), "none"};
}

std::int32_t CFormatTask::Run(int slot) {
  const engine::FlushSlotMessagesOnReturn flush_on_return;
  if (::GetWriteProtectState(engine::DeviceHandle(slot)) == 1) {
    Say(slot, QM_GBK("写保护！无法进行格式化"));
    return 0;
  }
  Say(slot, QM_GBK("正在准备格式化所需的数据"));
  // The ISO file is opened before the lock: a FIFO or device node in its place could block
  // its reader, and every other slot with it.
  const config::StationConfig& c = config::TheStationConfig();
  if ((c.FORMAT_TYPE == kFormatTypeCdRom || c.AUTORUN == 1) && !OpenIso()) {
    iso_.reset();
    Say(slot, QM_GBK("ISO文件无法读取！"));
    return 0;
  }
  // What this format writes is kept for the final test when it will run.
  FormatWrites[slot].Clear();
  written_ = VerifyModeFor(c.MODE) != VerifyMode::kOff ? &FormatWrites[slot] : nullptr;
  OpenOwnDevices(slot);
  cd_area_blocks_ = RecordedCdAreaBlocks(slot);
  const std::int32_t r = c.FORMAT_TYPE == kFormatTypeDisk ? FormatDisk(slot) : FormatByType(slot);
  CloseOwnDevices();
  iso_.reset();
  if (r == 0) {
    FormatWrites[slot].Clear();
    return 0;
  }
  ReadInfoText(slot);
  return 1;
}

std::int32_t CFormatTask::FormatDisk(int slot) {
  const config::StationConfig& c = config::TheStationConfig();
  std::uint8_t mode = 0;
  engine::SetDeviceMode(engine::DeviceHandle(slot), kModeDisk);
  engine::GetDeviceMode(engine::DeviceHandle(slot), &mode);
  std::uint32_t capacity = 0;
  ::ReadLogicCapacoty(engine::DeviceHandle(slot), &capacity, nullptr);
  engine::GetDeviceMode(engine::DeviceHandle(slot), &mode);

  // A disk of at most 1024 sectors leaves no volume: refused like an unreadable capacity.
  const std::uint32_t volume = VolumeSectors(capacity, kDiskReserveSectors);
  if (volume == 0) {
    Say(slot, QM_GBK("获取容量失败，不能格式化"));
    return 0;
  }
  if (RefuseOversizedVolume(volume, [&](const platform::GbkText& t) { Say(slot, t); })) return 0;
  Say(slot, QM_GBK("开始格式化"));
  if (c.AUTORUN == 1) WriteCdArea(slot);

  if (!ImageUsable(slot, TakeImage({kLayoutStart32, kTrack32, false}, volume, kDiskImageSectors))) {
    return 0;
  }
  SetDiskType(engine::DeviceHandle(slot), kTrack32);
  const int fd = image_.fd();
  Say(slot, QM_GBK("写入格式化数据"));
  const CopyPlan plan{kDiskChunks, volume};
  engine::SendSlotRange(slot, PlannedChunks(fd, plan));

  const CopyOutcome outcome =
      CopyImage(engine::DeviceHandle(slot), fd, plan, [&](std::int32_t i, std::int32_t chunks) {
        SayProgress(slot, DiskCopyPosition(i),
                    engine::FormatGbk(QM_GBK("格式化进行了%d%%"), DiskCopyPercent(i, chunks)));
      },
      written_);
  if (outcome.status != CopyStatus::kCopied) {
    return EndFailedCopy(slot, outcome,
                         engine::FormatGbk(QM_GBK("--%d-%d-%02X%02X --格式化时，写入数据失败！"),
                                           static_cast<int>(outcome.offset),
                                           static_cast<int>(volume), outcome.first_byte,
                                           outcome.second_byte));
  }
  std::this_thread::sleep_for(settle_time_);
  Say(slot, QM_GBK("格式化完成。"));
  return 1;
}

std::int32_t CFormatTask::FormatByType(int slot) {
  const config::StationConfig& c = config::TheStationConfig();
  const ::DeviceHandle device = own_device_;
  engine::SendSlotPos(slot, 0);
  if (device == nullptr) {
    // The slot's device is not among the devices the stage opened (gone, or never there).
    DetailText = QM_GBK("无设备");
    Say(slot, QM_GBK("无设备"));
    return 0;
  }

  // A table that could not be read is never written back: that would replace the disk's
  // parameters with whatever the buffer held.
  std::uint8_t table[kIirTransferBytes] = {};
  if (::ReadIIR(device, table, kIirTransferBytes, 0) != 0) {
    MergeAreas(table);
    ::WriteIIR(device, table, kIirTransferBytes, 0);
  }
  DiskKind kind = DiskKindFor(c.FORMAT_TYPE);
  CdRefusal cd_fallback = CdRefusal::kNone;  // why a CD-ROM kind became a plain disk
  engine::SetDeviceMode(device, kModeDisk);
  if (::GetWriteProtectState(device) == 1) {
    Say(slot, QM_GBK("出错！无法进行格式化。"));
    return 0;
  }
  if (::ReadIIR(device, table, kIirTransferBytes, 0) != 0) {
    const CdRomFlag flag = kind == DiskKind::kCdRom ? CdRomFlag::kSet
                           : kind == DiskKind::kPlain ? CdRomFlag::kKeep
                                                      : CdRomFlag::kClear;
    ApplyCdRomFlag(table, flag);
    ::WriteIIR(device, table, kIirTransferBytes, 0);
  }
  if (kind == DiskKind::kCdRom) {
    if (WriteCdArea(slot)) {
      Say(slot, QM_GBK("CD格式化完成。"));
      return 1;
    }
    kind = DiskKind::kPlain;
    cd_fallback = CdRefusalOf();
  }
  if (c.AUTORUN == 1) WriteCdArea(slot);

  std::uint32_t capacity = 0;
  ::ReadLogicCapacoty(device, &capacity, nullptr);
  // The copy writes its 48 chunks from sector 0: a disk that cannot hold them is refused like
  // one without a volume, before the image is built.
  const std::uint32_t volume = VolumeSectors(capacity, kTypedReserveSectors);
  if (volume == 0 || capacity < kTypedCopySectors) {
    Say(slot, QM_GBK("获取容量失败，不能格式化"));
    return 0;
  }
  if (RefuseOversizedVolume(volume, [&](const platform::GbkText& t) { Say(slot, t); })) return 0;
  const ImageLayout layout = TypedLayout(kind);
  if (!ImageUsable(slot, TakeImage(layout, volume, kTypedImageSectors))) {
    return 0;
  }
  SetDiskType(device, layout.sectors_per_track);
  const int fd = image_.fd();
  const CopyPlan plan{kTypedChunks, std::nullopt};
  engine::SendSlotRange(slot, PlannedChunks(fd, plan));

  const CopyOutcome outcome = CopyImage(device, fd, plan, [&](std::int32_t i, std::int32_t chunks) {
    SayProgress(slot, TypedCopyPosition(i), engine::FormatGbk(QM_GBK("格式化%d%%"), TypedCopyPercent(i, chunks)));
  }, written_);
  if (outcome.status != CopyStatus::kCopied) {
    return EndFailedCopy(slot, outcome, QM_GBK("物理写保护"));
  }
  engine::SetDeviceMode(device, kModeFinished);
  std::this_thread::sleep_for(settle_time_);
  if (cd_fallback == CdRefusal::kNone) {
    Say(slot, QM_GBK("格式化完成"));
    return 1;
  }
  // The CD-ROM kind that became a plain disk says so, and why, on its row (and so in its
  // production record) and on the debug output.
  const CdRefusalText why = CdRefusalTextOf(cd_fallback);
  DetailText = why.text;
  platform::DebugOutput("format " + engine::DeviceName(device) + ": FORMAT_TYPE 4: no CD-ROM area (" +
                        why.debug + "); formatted as a plain disk");
  Say(slot, QM_GBK("格式化完成（无CD-ROM区：") + why.text + QM_GBK("）"));
  return 1;
}

void CFormatTask::SetDiskType(::DeviceHandle handle, std::int32_t sectors_per_track) {
  const config::StationConfig& c = config::TheStationConfig();
  std::uint8_t table[kIirTransferBytes] = {};
  if (::ReadIIR(handle, table, kIirTransferBytes, 0) == 0) return;
  table[info::kDiskType] =
      DiskTypeByte(c.FORMAT_TYPE, c.DISK_TAG, sectors_per_track, table[info::kDiskType]);
  SealInfoTable(table);
  ::WriteIIR(handle, table, kIirTransferBytes, 0);
}

void CFormatTask::ReadInfoText(int slot) {
  std::uint8_t sector[kSectorBytes] = {};
  for (int i = 0; i < kInfoTextReads; ++i) {
    ::ReadDisk(engine::DeviceHandle(slot), 0, 1, sector, KESTREL_AREA_HIDDEN);
    if (HasInfoSignature(sector)) break;
  }
  engine::SlotRecords[slot].InfoText = InfoTextOf(sector);
}

}  // namespace format
