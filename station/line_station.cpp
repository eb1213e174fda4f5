/*
 * Connects a station to its line database. Start installs the object as the serial source, and
 * NextSerialNumber then turns the outcome of a lease draw into a number or a refusal text. The
 * lease and the sender are both given status_ and both rely on journal_, while TakeNotice collects
 * what the lease, the journal and the status have to tell the operator. The destructor withdraws
 * the source before it drains the sender.
 */
#include "station/line_station.h"

#include "flash/iir_table.h"
#include <sys/stat.h>

#include "line/line_connection.h"
#include "platform/system.h"

namespace station {

const platform::GbkText& LineUnreachableText() {
  return QM_GBK("生产线数据库无法连接，记录暂存本地，生产继续。");
}
const platform::GbkText& LineBackText() { return QM_GBK("生产线数据库已恢复连接。"); }
const platform::GbkText& SerialLeaseUsedUpText() {
  return QM_GBK("序列号已用完，生产线数据库无法连接！");
}
const platform::GbkText& SerialNumbersExhaustedText() {
  return QM_GBK("序列号前缀的号码已用尽！");
}
const platform::GbkText& SerialNotKeptText() { return QM_GBK("序列号无法记入配置文件！"); }
const platform::GbkText& LineRefusedText() {
  return QM_GBK("生产线数据库拒绝了本工作站的操作（权限或数据冲突），记录暂存本地，生产继续。");
}
const platform::GbkText& SerialLeaseRefusedText() {
  return QM_GBK("序列号租用被生产线数据库拒绝！");
}
const platform::GbkText& RecordFileReplacedText() {
  return QM_GBK("生产记录文件已被移动、替换或截短，其中的记录从头重新发送。");
}
const platform::GbkText& LeaseNoteDistrustedText() {
  return QM_GBK("配置文件中的序列号租用记录已失效（备份恢复或复制的工作站），已重新租用序列号。");
}

// The cut is made on the GBK bytes, before the conversion to UTF-8, where a character may take a
// different number of bytes.
std::string LeasePrefix(const config::StationConfig& c) {
  return platform::GbkText(c.PREFIXNO.bytes().substr(0, flash::kSerialPrefixSize)).ToUtf8Lossy();
}

// Members are built in the order the class declares them, so status_ and journal_ must stay
// declared ahead of lease_ and sender_, which take them. The lambda lets the lease ask whether the
// journal already holds a serial of a given range.
CLineStation::CLineStation(const line::LineSettings& settings, const std::string& profile_path,
                           const std::filesystem::path& record_folder)
    : settings_(settings),
      status_(line::MaskedConninfo(settings.database)),
      journal_(record_folder, settings.station),
      lease_(settings.database, settings.station, static_cast<std::uint32_t>(settings.lease),
             profile_path, status_,
             [this](const std::string& first, const std::string& last) {
               return journal_.HoldsSerialBetween(first, last);
             }),
      sender_(settings.database, journal_, status_) {
  KeepPasswordPrivate(settings, profile_path);
}

void KeepPasswordPrivate(const line::LineSettings& settings, const std::string& profile_path) {
  if (!line::HoldsPassword(settings.database)) return;
  struct stat st {};
  // 077 selects the group and other permissions; a file that has none of them is left alone.
  if (::stat(profile_path.c_str(), &st) != 0 || (st.st_mode & 077) == 0) return;
  // Clears just those bits and keeps the owner's: 0644 becomes 0600.
  if (::chmod(profile_path.c_str(), st.st_mode & 07700) == 0) {
    platform::DebugOutput("line database: " + profile_path +
                          " holds the database's password: made readable by its owner only"
                          " (~/.pgpass keeps it out of the settings file)");
  } else {
    platform::DebugOutput("line database: " + profile_path +
                          " holds the database's password and others may read it");
  }
}

CLineStation::~CLineStation() {
  // Another source installed in the meantime stays in place.
  if (flash::SerialSource() == this) flash::SetSerialSource(nullptr);
  sender_.Wake();
  sender_.Drain(kLineDrainAtEnd);
}

void CLineStation::Start(const config::StationConfig& c) {
  flash::SetSerialSource(this);
  // Other serial modes draw nothing from the lease, so none is taken for them.
  if (c.SERIALOPNO == flash::kSerialIncrementing) {
    lease_.Prepare(LeasePrefix(c), flash::FirstIncrementingNumber(c));
  }
}

std::optional<platform::GbkText> CLineStation::TakeNotice() {
  // One notice is returned per call, and the first source that has one wins. The later sources are
  // not asked then, so their notices wait for the next call.
  if (std::string why; lease_.TakeDistrust(why)) return LeaseNoteDistrustedText();
  if (journal_.TakeFinding()) return RecordFileReplacedText();
  switch (status_.TakeNotice()) {
    case line::CLineStatus::Notice::kUnreachable: return LineUnreachableText();
    case line::CLineStatus::Notice::kBack: return LineBackText();
    case line::CLineStatus::Notice::kRefused: return LineRefusedText();
    case line::CLineStatus::Notice::kNone: break;
  }
  return std::nullopt;
}

bool CLineStation::NextSerialNumber(const config::StationConfig& c, std::uint32_t& value,
                                    platform::GbkText& refusal) {
  // Prefix and first number are derived as in Start, so a draw matches the lease prepared there
  // while the settings are unchanged.
  switch (lease_.Next(LeasePrefix(c), flash::FirstIncrementingNumber(c), value)) {
    case line::CSerialLease::Draw::kIssued: return true;
    case line::CSerialLease::Draw::kUnreachable: refusal = SerialLeaseUsedUpText(); break;
    case line::CSerialLease::Draw::kRefused: refusal = SerialLeaseRefusedText(); break;
    case line::CSerialLease::Draw::kExhausted: refusal = SerialNumbersExhaustedText(); break;
    case line::CSerialLease::Draw::kNotKept: refusal = SerialNotKeptText(); break;
  }
  return false;
}

}  // namespace station
