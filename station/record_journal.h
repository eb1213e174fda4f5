// CRecordJournal over the production record's CSV files: what a station of a line has not sent
// to its database yet.
//
// Beside each month's file "KVD40RB-YYYY-MM.csv" a file "KVD40RB-YYYY-MM.sent" holds the byte
// offset up to which the database has stored the records, and the file it belongs to: the
// file's device and inode and a fingerprint of its first bytes. It is replaced atomically, and
// only the sender's thread writes it. The records are read from there on, the oldest month
// first, one month per batch; only whole records (ended by their line end) are taken, so a
// record being written is taken at the next look. A month file that is not the one the offset
// belongs to (moved, archived, replaced, rewritten or cut shorter) is sent again from its
// start, the database's key dropping what it has, and the finding is told once. Lines that
// are no record (the header) are passed over, and so is a line a crash cut short, which the
// record file noted beside it ("KVD40RB-YYYY-MM.cut") when it closed it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "line/record_sender.h"

namespace station {

class CCsvJournal final : public line::CRecordJournal {
 public:
  // `station` names records written before the station's name was kept in them.
  CCsvJournal(std::filesystem::path folder, std::string station);

  std::vector<Entry> Unsent(std::size_t limit) override;
  bool Acknowledge(const Entry& last) override;

  // The acknowledgement file of a month's record file.
  static std::filesystem::path SentFileOf(const std::filesystem::path& record_file);
  // True once after a month file was found to be another than its acknowledgement's.
  bool TakeFinding();
  // Whether a record of the folder holds an IIR serial from `first` to `last` (serials of one
  // length, compared as texts: fixed-width upper-case hexadecimal after the prefix).
  bool HoldsSerialBetween(const std::string& first, const std::string& last) const;

 private:
  // The offset to send `file` from: its acknowledgement's, or 0 when that is another file's.
  std::uint64_t SentOffsetChecked(const std::filesystem::path& file);

  std::filesystem::path folder_;
  std::string station_;
  // Where the last pass set aside lines after the last record it took (the sender's thread).
  std::optional<std::pair<std::string, std::uint64_t>> skipped_to_;
  std::mutex mutex_;  // told_, finding_
  std::set<std::string> told_;
  bool finding_ = false;
};

}  // namespace station
