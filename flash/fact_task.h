// CFactTask: factory programming, the third stage of every run.
//
// Builds the disk's IIR block (table, carried encryption data, zone sector copy), writes
// backup copies A (and B, flash types other than 3), optionally the patch block and the LCD
// character library (PATCH_FILE), and the main copy into the first flash block of chip 0 that
// takes it. Leaves CdAreaBlocks for the format stage.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "flash/iir_builder.h"
#include "config/settings_check.h"
#include "flash/patch_file.h"

namespace flash {

inline constexpr std::chrono::milliseconds kFactSettleTime{1000};
// The main copy goes into one of blocks 0 .. 255 of chip 0; in the patch path into 0 .. 31.
inline constexpr std::int32_t kMainCopyBlocks = 256;
inline constexpr std::int32_t kPatchPathBlocks = 32;
// Offset of the 512 image bytes written to a hidden sector for a block that refused a copy.
inline constexpr std::size_t kRefusedBlockBytes = 500;
// PATCH_FILE takes the patch path when it holds at least this many characters.
inline constexpr std::size_t kMinPatchPathLength = config::kMinPatchPathLength;

class CFactTask {
 public:
  CFactTask();
  virtual ~CFactTask();
  CFactTask(const CFactTask&) = delete;
  CFactTask& operator=(const CFactTask&) = delete;

  // The stage: true on success.
  bool Run(int slot);
  // Builds the image and writes all copies.
  bool ProgramIir(int slot);
  // The patch file named by PATCH_FILE into the three parts: false when it is missing or
  // cannot be read.
  bool ReadPatchFile(int slot, PatchParts& parts);

  void SetSettleTime(std::chrono::milliseconds t) { settle_time_ = t; }
  // The settings file VID, PID and LCD_DISK are read from afresh (the station's own by default).
  void SetProfilePath(std::string path) { profile_path_ = std::move(path); }

  // The image as the last build left it.
  const std::uint8_t* IirImage() const { return image_.get(); }
  const IirBuildOutcome& Outcome() const { return outcome_; }

 private:
  // The patch path with the patch read from the file: true when the main copy and the patch
  // block are both in place; else false with the failure text sent.
  bool PatchPath(const PatchParts& parts);

  int slot_ = 0;
  std::unique_ptr<std::uint8_t[]> image_;
  IirBuildOutcome outcome_;
  std::chrono::milliseconds settle_time_ = kFactSettleTime;
  std::string profile_path_;
};

}  // namespace flash
