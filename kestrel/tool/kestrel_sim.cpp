// kestrel-sim: the operator's and the scripts' handle on the simulator's folder.
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "kestrel/library_settings.h"
#include "kestrel/sim/sim_folder.h"
#include "kestrel/tool/sim_command_line.h"
#include "platform/version.h"

namespace {

using namespace kestrel::sim;

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
// Covers a command line that does not parse and a disk that is missing or damaged; kExitFailed is
// for an operation that was attempted and did not succeed.
constexpr int kExitBadInput = 2;

// Hands the status back so that callers can report and return in one statement. Messages go to
// stderr, leaving stdout to results.
int Fail(int status, const std::string& message) {
  std::cerr << "kestrel-sim: " << message << "\n";
  return status;
}

// Needs an entry with a description, so callers sort out damaged entries first. The write-protect
// and stopped items show the current state, while the others come from the disk's description.
std::string Faults(const FolderEntry& e) {
  const DiskDescription& d = *e.description;
  std::string s;
  // The separator goes in front of every item but the first: a write-protected disk that wraps at
  // 1000 gives "write-protect wrap-at=1000".
  auto add = [&](const std::string& item) { s += (s.empty() ? "" : " ") + item; };
  if (!d.bad.empty()) add("bad=" + FormatBlockList(d.bad));
  if (!d.weak.empty()) add("weak=" + FormatWeakList(d.weak));
  if (!d.erase_fail.empty()) add("erase-fail=" + FormatBlockList(d.erase_fail));
  if (e.write_protect) add("write-protect");
  if (d.fail_after) add("fail-after=" + std::to_string(*d.fail_after));
  if (e.dead) add("stopped");
  if (d.refuse_descriptor) add("refuse-descriptor");
  if (d.unreadable_iir) add("unreadable-iir");
  if (d.wrap_at) add("wrap-at=" + std::to_string(*d.wrap_at));
  if (d.drop_writes) add("drop-writes=" + FormatDroppedWrites(*d.drop_writes));
  if (d.write_cache) add("write-cache=" + std::to_string(*d.write_cache));
  return s.empty() ? "none" : s;
}

// Builds one line of key=value fields, and like Faults it dereferences the description unchecked.
// The faults stand last because they may be several words.
std::string Line(const FolderEntry& e) {
  const DiskDescription& d = *e.description;
  std::string id = d.flash_id ? FormatFlashId(*d.flash_id) : "known";
  // Colons replace the spaces so that the identification stays one field when the line is split at
  // blanks.
  for (auto& c : id)
    if (c == ' ') c = ':';
  return std::to_string(e.number) + " " + d.Name() + " chips=" + std::to_string(d.chips) +
         " blocks=" + std::to_string(d.blocks) + " block-sectors=" + std::to_string(d.block_sectors) +
         " flash-type=" + std::to_string(d.flash_type) + " zone-blocks=" +
         std::to_string(d.zone_blocks) + " flash-id=" + id + " ident=\"" + d.ident + "\"" +
         (d.timing ? " timing" : "") + (d.bus != kOwnBus ? " bus=" + std::to_string(d.bus) : "") +
         " commands=" + std::to_string(e.commands) +
         (d.timing ? " device-us=" + std::to_string(e.device_us) + " bus-us=" + std::to_string(e.bus_us) : "") +
         (e.plugged ? " plugged" : " unplugged") +
         " faults: " + Faults(e);
}

// The entry of disk n; exit status 2 when it is missing or damaged.
int Find(const CSimFolder& folder, std::uint32_t n, std::string& error) {
  // Yields only a status, with 0 for a usable disk, so callers can test it directly in an if.
  // Damage to other disks does not matter here.
  for (const auto& e : folder.List()) {
    if (e.number != n) continue;
    if (!e.description) {
      error = "disk " + std::to_string(n) + " is damaged: " + e.damage;
      return kExitBadInput;
    }
    return kExitOk;
  }
  error = "there is no disk " + std::to_string(n) + " in " + folder.Root().string();
  return kExitBadInput;
}

}  // namespace

int main(int argc, char** argv) {
  // Comes before parsing, so a version request is answered whatever else the parser would demand.
  if (platform::AnswerVersionRequest(argc, argv, "kestrel-sim")) return kExitOk;
  std::vector<std::string> args(argv + 1, argv + argc);
  std::string error;
  const auto request = ParseSimCommandLine(args, error);
  if (!request) return Fail(kExitBadInput, error);
  const SimRequest& q = *request;
  // Help returns before the settings are consulted or a folder is chosen.
  if (q.verb == SimVerb::kHelp) {
    std::cout << SimUsage();
    return kExitOk;
  }
  // A folder given on the command line takes precedence over the configured one.
  CSimFolder folder(q.dir ? std::filesystem::path(*q.dir) : kestrel::CurrentSettings().sim_dir);

  switch (q.verb) {
    case SimVerb::kPlug: {
      const auto n = folder.Plug(q.plug, error);
      // Disk numbers start at 1, so 0 can only mean failure. On success the number alone is
      // printed, ready for a script to capture.
      if (n == 0) return Fail(kExitFailed, error);
      std::cout << n << "\n";
      return kExitOk;
    }
    case SimVerb::kUnplug: {
      if (q.all) {
        const auto entries = folder.List();
        // All entries are checked before the first disk is touched: with disk 3 damaged, disks 1
        // and 2 stay plugged too.
        for (const auto& e : entries)
          if (!e.description)
            return Fail(kExitBadInput, "disk " + std::to_string(e.number) + " is damaged: " + e.damage);
        // Disks already unplugged are skipped. The first failure ends the loop, and those
        // unplugged before it remain so.
        for (const auto& e : entries)
          if (e.plugged && !folder.Unplug(e.number, error)) return Fail(kExitFailed, error);
        return kExitOk;
      }
      if (int s = Find(folder, q.number, error)) return Fail(s, error);
      return folder.Unplug(q.number, error) ? kExitOk : Fail(kExitFailed, error);
    }
    case SimVerb::kReplug:
      // Looking the disk up first separates a missing or damaged disk (status 2) from a replug
      // that fails (status 1).
      if (int s = Find(folder, q.number, error)) return Fail(s, error);
      return folder.Replug(q.number, error) ? kExitOk : Fail(kExitFailed, error);
    case SimVerb::kList: {
      const auto entries = folder.List();
      // Checking first means a damaged entry yields an error and no partial listing on stdout.
      for (const auto& e : entries)
        if (!e.description)
          return Fail(kExitBadInput, "disk " + std::to_string(e.number) + " is damaged: " + e.damage);
      for (const auto& e : entries) std::cout << Line(e) << "\n";
      return kExitOk;
    }
    case SimVerb::kSet:
      if (int s = Find(folder, q.number, error)) return Fail(s, error);
      return folder.SetWriteProtect(q.number, q.write_protect, error) ? kExitOk
                                                                      : Fail(kExitFailed, error);
    case SimVerb::kExport: {
      if (int s = Find(folder, q.number, error)) return Fail(s, error);
      auto c = folder.Open(q.number, error);
      if (!c) return Fail(kExitBadInput, error);
      // The pointers refer to strings inside the request, which outlives this block. An empty name
      // means that area was not asked for.
      const std::pair<ExportArea, const std::string*> jobs[] = {
          {ExportArea::kDisk, &q.disk_file}, {ExportArea::kCdRom, &q.cd_file},
          {ExportArea::kHidden, &q.hidden_file}, {ExportArea::kIir, &q.iir_file}};
      // Areas are exported in the order of the table, and the first failure stops the rest; files
      // finished before it are left in place.
      for (const auto& [area, file] : jobs)
        if (!file->empty() && !c->Export(area, *file, error)) return Fail(kExitFailed, error);
      return kExitOk;
    }
    case SimVerb::kBus:
      // Bus figures belong to the folder and not to one disk, so no disk is looked up.
      return WriteBusFigures(folder.Root(), q.bus, q.bus_figures, error) ? kExitOk : Fail(kExitFailed, error);
    // Not reached in practice, as help was answered before the switch.
    case SimVerb::kHelp:
      break;
  }
  return kExitOk;
}
