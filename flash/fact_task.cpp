#include "flash/fact_task.h"

#include <cstring>
#include <thread>

#include "config/profile.h"
#include "config/settings_check.h"
#include "config/station_config.h"
#include "engine/device_table.h"
#include "engine/slot_messages.h"
#include "engine/slot_model.h"
#include "engine/vendor_commands.h"
#include "flash/char_lib.h"
#include "kestrel/kestrel.h"

namespace flash {

CFactTask::CFactTask()
    : image_(std::make_unique<std::uint8_t[]>(kIirImageSize)), profile_path_(config::GetProfilePath()) {}

CFactTask::~CFactTask() = default;

bool CFactTask::Run(int slot) {
  const engine::FlushSlotMessagesOnReturn flush_on_return;
  slot_ = slot;
  if (::GetWriteProtectState(engine::DeviceHandle(slot)) == 1) {
    engine::SendFailureText(slot, QM_GBK("写保护！无法进行KXFACT."));
    return false;
  }
  engine::SendSlotText(slot, QM_GBK("正在准备FACT"));
  engine::SendSlotRange(slot, 100);
  if (!ProgramIir(slot)) {
    engine::SendSlotText(slot, QM_GBK("KX_FACT失败！"));
    return false;
  }
  engine::SendSlotText(slot, QM_GBK("KXFACT进行100%"));
  engine::SendSlotPos(slot, 100);
  engine::VendorE902(engine::DeviceHandle(slot));
  std::this_thread::sleep_for(settle_time_);
  engine::SendSlotText(slot, QM_GBK("KX_FACT成功！"));
  engine::SendSlotPos(slot, 0);
  return true;
}

bool CFactTask::ProgramIir(int slot) {
  slot_ = slot;
  // A configured patch is part of the disk: a disk that cannot get it is not produced without
  // it. The file was readable at Start but may have gone since; it is read before anything is
  // written, so such a disk keeps no copy of a table.
  const bool patch_path = config::TheStationConfig().PATCH_FILE.size() >= kMinPatchPathLength;
  std::unique_ptr<PatchParts> parts;
  if (patch_path) {
    parts = std::make_unique<PatchParts>();
    if (!ReadPatchFile(slot, *parts)) {
      const auto why = config::PatchFileProblem(config::TheStationConfig().PATCH_FILE);
      engine::SendFailureText(slot, QM_GBK("补丁文件：") + why.value_or(QM_GBK("无法读取")));
      return false;
    }
  }
  if (!BuildIirImage(slot, IirVariant::kFactory, profile_path_, image_.get(), outcome_)) return false;
  if (patch_path) return PatchPath(*parts);
  for (std::int32_t b = 0; b < kMainCopyBlocks; ++b) {
    ::EraseFlash(engine::DeviceHandle(slot), 0, b, 1);
    if (::WriteBlockCheck(engine::DeviceHandle(slot), b, 1, image_.get(), 0) != 0) {
      engine::SlotRecords[slot].IirBlock.store(b);
      return true;
    }
    // A block that did not take the copy keeps no damaged table whose signature the
    // controller would take for its IIR block.
    ::EraseFlash(engine::DeviceHandle(slot), 0, b, 1);
  }
  engine::SendFailureText(slot, QM_GBK("写入IIR表失败！"));
  return false;
}

bool CFactTask::ReadPatchFile(int, PatchParts& parts) {
  return ReadPatchFileAt(config::TheStationConfig().PATCH_FILE.bytes(), parts);
}

bool CFactTask::PatchPath(const PatchParts& parts) {
  const std::int32_t s = static_cast<std::int32_t>(outcome_.block_sectors);
  auto patch = std::make_unique<std::uint8_t[]>(kIirImageSize);
  BuildPatchImage(parts, {patch.get(), kIirImageSize});

  // A block that refuses a copy gets the image's bytes from 500 on in its hidden sector.
  auto refuse = [&](std::int32_t b) {
    ::EraseFlash(engine::DeviceHandle(slot_), 0, b, 1);
    ::WriteDisk(engine::DeviceHandle(slot_), b * s, 1, image_.get() + kRefusedBlockBytes,
                KESTREL_AREA_HIDDEN);
  };

  std::int32_t main_block = -1;
  for (std::int32_t b = 0; b < kPatchPathBlocks; ++b) {
    ::EraseFlash(engine::DeviceHandle(slot_), 0, b, 1);
    if (::WriteBlockCheck(engine::DeviceHandle(slot_), b, 1, image_.get(), 0) == 0) {
      refuse(b);
      continue;
    }
    std::int32_t lcd = 0;
    config::CProfile(profile_path_).ReadInt(config::kSectionIir, "LCD_DISK", 0, lcd);
    if (lcd == 1) {
      engine::VendorE902(engine::DeviceHandle(slot_));
      WriteCharLib(slot_);
    }
    engine::SlotRecords[slot_].IirBlock.store(b);
    main_block = b;
    break;
  }
  if (main_block < 0) {
    engine::SendFailureText(slot_, QM_GBK("写入IIR表失败！"));
    return false;
  }

  for (std::int32_t q = main_block + 1; q < kPatchPathBlocks; ++q) {
    ::EraseFlash(engine::DeviceHandle(slot_), 0, q, 1);
    if (::WriteBlockCheck(engine::DeviceHandle(slot_), q, 1, patch.get(), 0) != 0) {
      image_[iir::kPatchBlock] = static_cast<std::uint8_t>(q);
      image_[iir::kChecksum] = ::CheckSum(image_.get(), static_cast<std::int32_t>(iir::kChecksum));
      ::EraseFlash(engine::DeviceHandle(slot_), 0, main_block, 1);
      if (::WriteBlockCheck(engine::DeviceHandle(slot_), main_block, 1, image_.get(), 0) != 0) {
        engine::SlotRecords[slot_].PatchBlock.store(q);
        return true;
      }
      // The main copy did not take the patch block's number: the number is withdrawn, so no
      // later copy names a block that holds no patch.
      image_[iir::kPatchBlock] = 0;
      image_[iir::kChecksum] = ::CheckSum(image_.get(), static_cast<std::int32_t>(iir::kChecksum));
    }
    refuse(q);
  }
  engine::SendFailureText(slot_, QM_GBK("写入补丁块失败！"));
  return false;
}

}  // namespace flash
