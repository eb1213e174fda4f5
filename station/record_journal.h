// CRecordJournal over the production record's CSV files: what a station of a line has not sent
// to its database yet.
//
// Beside each month's file "KVD40RB-YYYY-MM.csv" a file "KVD40RB-YYYY-MM.sent" holds the byte
// offset up to which the database has stored the records; it is replaced atomically, and only
// the sender's thread writes it. The records are read from there on, the oldest month first,
// one month per batch; only whole records (ended by their line end) are taken, so a record
// being written is taken at the next look. Lines that are no record (the header, a line cut
// off by a crash) are passed over.
#pragma once

#include <filesystem>
#include <string>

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

 private:
  std::filesystem::path folder_;
  std::string station_;
};

}  // namespace station
