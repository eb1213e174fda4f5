// CLocalSerial: the incrementing mode's serial numbers of a station without a line.
//
// The settings' own formula gives STARENO + MONTH + the run's count; MONTH moves only when the
// figures are stored, so a crash, a power loss or a new month's MONTH=0 would give numbers
// already programmed. This source keeps, per serial prefix, a position in the settings file
// ([SERIAL] NOTED_<prefix in hexadecimal>): every number below it may have been issued. The
// position is noted a block of kNotedAhead numbers ahead before any of them is handed out, so a
// crash only skips numbers (a gap), never repeats one; an orderly end notes the exact position.
// Where the formula gives a number below the position, the source goes on from the position
// and says so once.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "flash/serial_source.h"
#include "platform/gbk_text.h"

namespace station {

inline constexpr char kSectionSerial[] = "SERIAL";
inline constexpr std::uint64_t kLocalNotedAhead = 16;

// The status line when the formula's number was issued before: the number used instead follows.
const platform::GbkText& SerialPassedOnText();

class CLocalSerial final : public flash::CSerialSource {
 public:
  explicit CLocalSerial(std::string profile_path);
  // Notes the exact position of every prefix drawn from (no gap at a clean restart).
  ~CLocalSerial() override;

  bool NextSerialNumber(const config::StationConfig& c, std::uint32_t& value,
                        platform::GbkText& refusal) override;
  // The status line of a number the formula would have repeated, once.
  std::optional<platform::GbkText> TakeNotice();

  // The key of a prefix's position.
  static std::string KeyOf(const std::string& prefix);

 private:
  struct Position {
    std::uint64_t next = 0;   // the next number to hand out at the least
    std::uint64_t noted = 0;  // the file's position
  };
  Position& PositionOf(const std::string& prefix);
  bool Note(const std::string& prefix, std::uint64_t position);

  std::string profile_path_;
  std::mutex mutex_;
  std::map<std::string, Position> positions_;
  std::optional<platform::GbkText> notice_;
  bool told_ = false;
};

}  // namespace station
