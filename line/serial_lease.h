// CSerialLease: the serial numbers of a station in a line, leased from the line database.
//
// A lease is a run of consecutive numbers [first, end) of one serial prefix, taken in one
// transaction from the prefix's counter row, which only ever moves forward: no two stations
// (and no two leases) ever hold the same number. The station notes its leases in its settings
// file ([LINE] LEASED). The position noted there runs ahead of the numbers handed out: a block
// of kNotedAhead numbers is noted at once and then handed out from memory, and no number is
// handed out before a note covering it is in the file, so a crash can only skip numbers that
// were never issued (a gap), and a restart goes on from the noted position and never issues a
// number twice. The lease thread notes the following block once half of the noted one is
// handed out (into the lease taken ahead when the current one ends), so a draw writes the
// file itself, and waits for it, only when the lease thread fell behind. An orderly stop notes
// the exact position, so a clean restart leaves no gap. A second lease is taken by the lease
// thread once half of the current one is used; the worker only waits for the database when
// both are used up.
//
// The note names its owner: the station and the database (its identity) the leases came from.
// The database is the truth: before a number of a note found at start is handed out, the note
// is checked against it, and a note another station or another database owns, or one whose
// numbers the database has seen (a record holding one, a later lease of this station, a
// range no lease of this station covers), is not trusted: a fresh lease is taken (a gap,
// never a repeat) and the operator is told once. A note of another station, or one whose
// numbers the station's own production record holds (a settings file restored alone), is
// refused even with the database away; with the database away at start the note is otherwise
// the only guide, and it is checked as soon as the database answers.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "line/line_connection.h"
#include "line/line_status.h"

namespace line {

// Numbers of the 32-bit serial range: a counter never passes this.
inline constexpr std::uint64_t kSerialRangeEnd = std::uint64_t{1} << 32;
// Numbers noted in the settings file at once, ahead of those handed out.
inline constexpr std::uint64_t kNotedAhead = 16;

struct LeaseRange {
  std::uint64_t next = 0;
  std::uint64_t end = 0;
  std::uint64_t left() const { return end > next ? end - next : 0; }
  friend bool operator==(const LeaseRange&, const LeaseRange&) = default;
};

// What the station holds: the lease it issues from and the one taken ahead, for one prefix,
// and whose they are.
struct LeaseNote {
  LeaseRange current;
  LeaseRange spare;
  std::string prefix;
  std::string database;  // the identity of the database the leases came from ("" unknown)
  std::string station;   // the station they were leased to ("" unknown: an older note)
  // The settings folder the note was written in: the machine and the folder itself (device
  // and inode), so that a copy of the folder, here or on another PC, is not taken for the
  // station that wrote it ("" unknown: an older note).
  std::string folder;
  friend bool operator==(const LeaseNote&, const LeaseNote&) = default;
};
// "@database,station in hexadecimal,Ffolder,next,end,spare next,spare end,prefix"; older
// notes lack the folder ("@database,station,next,...") or their owner altogether
// ("next,end,spare next,spare end,prefix").
std::string LeaseNoteText(const LeaseNote& note);
std::optional<LeaseNote> ParseLeaseNote(const std::string& text);
// The identity of the folder `folder` as a note holds it: the machine's id, the folder's
// device and inode ("" when the folder cannot be looked at).
std::string FolderIdentity(const std::string& folder);

enum class LeaseTake { kTaken, kUnreachable, kRefused, kExhausted };
// Takes the next `size` numbers of `prefix` for `station` in one transaction (the counter row
// starts at `initial` when the prefix is new); fewer when the 32-bit range ends. kExhausted
// when the prefix has no number left. A lease the database refuses because it shares a
// number with another (a counter moved back) is taken again from the end of every lease of
// the prefix; kRefused when the database refuses for another reason (the connection's error
// says why).
LeaseTake TakeLease(CLineConnection& connection, const std::string& station,
                    const std::string& prefix, std::uint32_t initial, std::uint32_t size,
                    LeaseRange& out);

class CSerialLease {
 public:
  enum class Draw {
    kIssued,
    kUnreachable,  // both leases used up and no new one could be taken
    kRefused,      // both leases used up and the database refused a new one
    kExhausted,    // the prefix's numbers are used up in the whole line
    kNotKept,      // the settings file could not note the number: not issued
  };

  // Whether the station's own production record holds a serial from `first` to `last` (the
  // serial texts of a range of numbers); it guides the check of a note while the database
  // cannot be reached.
  using SeenLocally = std::function<bool(const std::string& first, const std::string& last)>;

  CSerialLease(std::string conninfo, std::string station, std::uint32_t size,
               std::string profile_path, CLineStatus& status, SeenLocally seen_locally = {});
  ~CSerialLease();
  CSerialLease(const CSerialLease&) = delete;
  CSerialLease& operator=(const CSerialLease&) = delete;

  // The next number of `prefix` (whose counter starts at `initial` when it is new).
  Draw Next(const std::string& prefix, std::uint32_t initial, std::uint32_t& value);
  // Takes a lease ahead, on the lease thread, unless one for `prefix` is held.
  void Prepare(const std::string& prefix, std::uint32_t initial);
  // What the station holds now (the current lease from the next number it hands out).
  LeaseNote Note() const;
  // Draws that wrote (or tried to write) the settings file themselves because the numbers
  // noted were handed out: the lease thread fell behind.
  std::uint64_t NotedByDraws() const { return noted_by_draws_.load(); }
  // True once after a note found at start was not trusted and given up; `why` says why.
  bool TakeDistrust(std::string& why);

  // For tests: called by the lease thread with the file's turn held, before it writes a note
  // that installs a lease taken ahead.
  void SetInstallHook(std::function<void()> hook);

 private:
  // Checks a note found at start against the database, once it answers; with
  // connection_mutex_ held. Gives the note up when it is not to be trusted.
  void CheckNote();
  // Why the station's own record says the note found at start was used past (else "").
  std::string SeenIn(const SeenLocally& seen_locally) const;
  // Gives up the note's numbers: `why` is told once.
  void DistrustLocked(const std::string& why);
  // Asks the lease thread for a spare lease.
  void WantSpareLocked(const std::string& prefix, std::uint32_t initial);
  // Takes a lease and puts it in; under connection_mutex_. `kept`: false when a lease taken
  // could not be noted in the file (and is given up).
  LeaseTake TakeAndInstall(const std::string& prefix, std::uint32_t initial, bool& kept,
                           bool by_lease_thread);
  // Gives up what is held for a new prefix; false when the file could not note it.
  bool ChangePrefix(const std::string& prefix);
  // Notes the next block of numbers unless more than `covered` noted numbers are left to hand
  // out; false when the file could not note it.
  bool NoteAhead(std::uint64_t covered, bool by_draw);
  // Writes `note` as the file's note; with keep_mutex_ held and mutex_ not held.
  bool Write(const LeaseNote& note);
  void Loop();

  std::string station_;
  std::string folder_;  // the identity of the settings file's folder
  std::uint32_t size_;
  std::string profile_path_;
  CLineStatus& status_;

  // The file's turn: held by whoever writes the note, from reading what is held to putting
  // in what was written, so the file and noted_ change together and in order. Drawing a
  // number that is noted needs only mutex_, never this.
  std::mutex keep_mutex_;
  mutable std::mutex mutex_;  // note_, noted_, wanted_, ahead_wanted_, stop_
  LeaseNote note_;
  // The numbers of note_ (current, then spare) below this are noted in the file. Changed only
  // with keep_mutex_ held, as are the prefix and the leases held; a draw only hands out
  // numbers, and moves on into the spare, which keeps the order of the numbers held.
  std::uint64_t noted_ = 0;
  std::optional<std::pair<std::string, std::uint32_t>> wanted_;  // prefix, initial
  bool ahead_wanted_ = false;  // the lease thread is to note the next block
  bool stop_ = false;
  std::condition_variable wake_;
  std::atomic<std::uint64_t> noted_by_draws_{0};
  // A note found at start that the database has not confirmed yet; the note as found.
  bool check_pending_ = false;
  bool check_tried_ = false;  // a draw tried once (the database did not answer)
  LeaseNote found_;
  std::string distrust_;  // not told yet
  std::string database_;  // the identity of the database, once known (else the note's)
  std::function<void()> install_hook_;

  std::mutex connection_mutex_;  // connection_, attempts_, last_take_, connection_database_
  CLineConnection connection_;
  std::atomic<std::uint64_t> attempts_{0};
  LeaseTake last_take_ = LeaseTake::kTaken;
  std::string connection_database_;  // the identity the connection's database gave

  std::thread thread_;
};

}  // namespace line
