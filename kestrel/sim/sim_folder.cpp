/*
 * Turns the folder on disk into the list of simulated disks and changes their plugging. Directory
 * names give the disk numbers, marker files announce which disks are plugged, and the mapped state
 * behind each controller holds the values that commands are judged by. A new disk is built under a
 * temporary name, renamed to its number and only then given its marker. Unplugging clears the
 * state before the marker goes, and replugging sets the state before the marker appears, so
 * whoever reacts to a marker finds the state already settled.
 */
#include "kestrel/sim/sim_folder.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace kestrel::sim {

namespace fs = std::filesystem;

namespace {

// Collects the numbers behind one prefix, in ascending order. A root that does not exist gives an
// empty list, because the iterator reports through ec instead of throwing.
std::vector<std::uint32_t> Numbers(const fs::path& root, const char* prefix, bool dirs) {
  std::vector<std::uint32_t> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(root, ec)) {
    const std::string name = e.path().filename().string();
    // The type test keeps a plain file named like a disk folder, or a folder named like a marker,
    // out of the result. Folders still being built start with ".new-" and fail the prefix test.
    if (name.rfind(prefix, 0) != 0 || e.is_directory(ec) != dirs) continue;
    std::uint64_t n = 0;
    if (ParseNumber(std::string_view(name).substr(std::strlen(prefix)), 0xFFFFFFFFu, n) && n > 0)
      out.push_back(static_cast<std::uint32_t>(n));
  }
  // Directory order is arbitrary; Plug takes the last element as the highest number.
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace

fs::path CSimFolder::DiskDir(std::uint32_t number) const {
  return root_ / (kDiskFolderPrefix + std::to_string(number));
}

fs::path CSimFolder::PlugMarker(std::uint32_t number) const {
  return root_ / (kPlugMarkerPrefix + std::to_string(number));
}

std::uint32_t CSimFolder::Plug(DiskDescription d, std::string& error) {
  if (auto problem = d.Check(); !problem.empty()) {
    error = problem;
    return 0;
  }
  std::error_code ec;
  // A failure here is not examined, since mkdtemp then fails in the missing folder and reports it.
  fs::create_directories(root_, ec);
  // The temporary folder lies inside the root so that the later rename stays within one directory.
  // mkdtemp replaces the X characters in this string with the name it chose.
  std::string pattern = (root_ / ".new-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) {
    error = "cannot create a folder in " + root_.string() + ": " + std::strerror(errno);
    return 0;
  }
  const fs::path tmp = pattern;
  // mkdtemp gives access to the owner alone; this widens it to 0755 so other users can enter and
  // read.
  fs::permissions(tmp, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                           fs::perms::others_read | fs::perms::others_exec, ec);
  // The number only matters for the name; the files do not depend on it.
  if (!CSimController::CreateFiles(tmp, d, error)) {
    fs::remove_all(tmp, ec);
    return 0;
  }
  const auto existing = Numbers(root_, kDiskFolderPrefix, true);
  // Gaps are not filled: with disks 1, 2 and 5 present the search starts at 6.
  std::uint32_t number = existing.empty() ? 1 : existing.back() + 1;
  for (;; ++number) {
    // RENAME_NOREPLACE makes the kernel refuse a name that is taken, so when two processes both
    // try 6, one gets it and the other moves on to 7.
    if (::renameat2(AT_FDCWD, tmp.c_str(), AT_FDCWD, DiskDir(number).c_str(), RENAME_NOREPLACE) == 0)
      break;
    if (errno != EEXIST && errno != ENOTEMPTY) {
      error = "cannot place the disk in " + root_.string() + ": " + std::strerror(errno);
      fs::remove_all(tmp, ec);
      return 0;
    }
  }
  return CreateMarker(number, error) ? number : 0;
}

bool CSimFolder::CreateMarker(std::uint32_t number, std::string& error) const {
  // Without O_EXCL, a marker that is already there counts as success.
  const int fd = ::open(PlugMarker(number).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) {
    error = "cannot plug disk " + std::to_string(number) + ": " + std::strerror(errno);
    return false;
  }
  ::close(fd);
  return true;
}

std::shared_ptr<CSimController> CSimFolder::Open(std::uint32_t number, std::string& error) const {
  std::error_code ec;
  if (!fs::is_directory(DiskDir(number), ec)) {
    error = "there is no disk " + std::to_string(number) + " in " + root_.string();
    return nullptr;
  }
  return CSimController::Open(DiskDir(number), error);
}

bool CSimFolder::Unplug(std::uint32_t number, std::string& error) {
  auto c = Open(number, error);
  if (!c) return false;
  // Handles stop answering first; then the marker goes and the station is notified.
  c->State().Plugged().store(0);
  // A marker that is already gone is no error, so unplugging an unplugged disk succeeds.
  if (::unlink(PlugMarker(number).c_str()) != 0 && errno != ENOENT) {
    error = "cannot unplug disk " + std::to_string(number) + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

bool CSimFolder::Replug(std::uint32_t number, std::string& error) {
  auto c = Open(number, error);
  if (!c) return false;
  if (c->State().Plugged().load() && !Unplug(number, error)) return false;
  CSimState& s = c->State();
  s.Dead().store(0);
  s.Commands().store(0);
  s.Mode().store(kModeDisk);
  // The count moves on before the plugged flag is set, so a handle from the earlier plugging never
  // meets a plugged disk that still carries its own number.
  s.Insertion().fetch_add(1);
  s.Plugged().store(1);
  return CreateMarker(number, error);
}

bool CSimFolder::SetWriteProtect(std::uint32_t number, bool on, std::string& error) {
  auto c = Open(number, error);
  if (!c) return false;
  c->State().WriteProtect().store(on ? 1 : 0);
  return true;
}

std::vector<FolderEntry> CSimFolder::List() const {
  std::vector<FolderEntry> out;
  for (auto n : Numbers(root_, kDiskFolderPrefix, true)) {
    FolderEntry e;
    e.number = n;
    // On failure the reason lands in the entry's damage text and the description stays absent,
    // which is how callers recognise a damaged disk.
    if (auto c = Open(n, e.damage)) {
      e.description = c->Description();
      e.plugged = c->State().Plugged().load() != 0;
      e.write_protect = c->State().WriteProtect().load() != 0;
      e.dead = c->State().Dead().load() != 0;
      e.commands = c->State().Commands().load();
      e.device_us = c->State().DeviceMicroseconds().load();
      e.bus_us = c->State().BusMicroseconds().load();
    }
    out.push_back(std::move(e));
  }
  return out;
}

// Goes by the markers alone and opens no controller, unlike List, which reads the flag in each
// disk's state.
std::vector<std::uint32_t> CSimFolder::Plugged() const {
  return Numbers(root_, kPlugMarkerPrefix, false);
}

}  // namespace kestrel::sim
