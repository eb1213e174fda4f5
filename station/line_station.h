// CLineStation: what a station of a line adds to a station alone. It sends the production
// record (its journal) to the line database, leases the incrementing mode's serial numbers
// from it, and tells the operator once when the database cannot be reached and once when it
// is back. Nothing of it makes production wait on the database, except a slot whose serial
// lease is used up: that one fails before programming rather than repeat a serial.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "config/station_config.h"
#include "flash/serial_source.h"
#include "line/line_settings.h"
#include "line/line_status.h"
#include "line/record_sender.h"
#include "line/serial_lease.h"
#include "platform/gbk_text.h"
#include "station/record_journal.h"

namespace station {

// How long the end of the station waits for unsent records while the database answers.
inline constexpr std::chrono::milliseconds kLineDrainAtEnd{5000};

// The status bar's line notices, and the texts of a slot that gets no serial number.
const platform::GbkText& LineUnreachableText();
const platform::GbkText& LineBackText();
const platform::GbkText& SerialLeaseUsedUpText();
const platform::GbkText& SerialNumbersExhaustedText();
const platform::GbkText& SerialNotKeptText();
const platform::GbkText& LineRefusedText();
const platform::GbkText& SerialLeaseRefusedText();
const platform::GbkText& LeaseNoteDistrustedText();
const platform::GbkText& RecordFileReplacedText();

// The serial prefix a lease is taken for: the first 8 characters of PREFIXNO.
std::string LeasePrefix(const config::StationConfig& c);

// A settings file whose DATABASE holds a password is made readable by its owner only.
void KeepPasswordPrivate(const line::LineSettings& settings, const std::string& profile_path);

class CLineStation final : public flash::CSerialSource {
 public:
  // `profile_path` holds [LINE] and the lease note; `record_folder` the production record.
  CLineStation(const line::LineSettings& settings, const std::string& profile_path,
               const std::filesystem::path& record_folder);
  // Gives the sender up to kLineDrainAtEnd for what is left, then stops.
  ~CLineStation() override;

  // Installs the serial source and, in the incrementing mode, takes a lease ahead.
  void Start(const config::StationConfig& c);
  const std::string& station() const { return settings_.station; }
  // A record was written to the journal.
  void RecordWritten() { sender_.Wake(); }
  // The status line of a change the operator has not been told of yet.
  std::optional<platform::GbkText> TakeNotice();

  bool NextSerialNumber(const config::StationConfig& c, std::uint32_t& value,
                        platform::GbkText& refusal) override;

 private:
  line::LineSettings settings_;
  line::CLineStatus status_;
  CCsvJournal journal_;
  line::CSerialLease lease_;
  line::CRecordSender sender_;
};

}  // namespace station
