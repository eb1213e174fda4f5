// The command line of kestrel-sim, parsed into a request (a pure function, tested apart from
// the tool).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "kestrel/sim/bus_clock.h"
#include "kestrel/sim/disk_description.h"

namespace kestrel::sim {

enum class SimVerb { kHelp, kPlug, kUnplug, kReplug, kList, kSet, kExport, kBus };

struct SimRequest {
  SimVerb verb = SimVerb::kHelp;
  std::optional<std::string> dir;  // --dir: the simulator's folder
  DiskDescription plug;            // plug: the new disk
  std::uint32_t number = 0;        // unplug, replug, set, export
  bool all = false;                // unplug --all
  bool write_protect = false;      // set
  std::string disk_file, cd_file, hidden_file, iir_file;  // export
  std::uint32_t bus = 0;   // bus: the bus number
  BusFigures bus_figures;  // bus: its figures
};

// Parses argv[1..]; no value and `error` (one line) for bad input.
std::optional<SimRequest> ParseSimCommandLine(const std::vector<std::string>& args,
                                              std::string& error);

// The --help text.
const char* SimUsage();

}  // namespace kestrel::sim
