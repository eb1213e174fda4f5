/*
 * Turns the arguments of the simulator's tool into a SimRequest, or into one line of error text.
 * One ArgReader walks the words from left to right: leading --dir options first, then the verb,
 * and the verb's own branch or parser consumes the rest. Each helper that fails has already
 * written the error, so its callers only pass the failure up. A request may be half filled by
 * then, which does not matter because ParseSimCommandLine returns no value at all in that case.
 */
#include "kestrel/tool/sim_command_line.h"

#include <functional>
#include <map>

namespace kestrel::sim {

namespace {

// Walks the arguments; options take their value as the next argument or after '='.
class ArgReader {
 public:
  explicit ArgReader(const std::vector<std::string>& args) : args_(args) {}
  bool Done() const { return at_ >= args_.size(); }
  // Peek and Next do not check for the end of the arguments, so callers test Done() first.
  const std::string& Peek() const { return args_[at_]; }
  std::string Next() { return args_[at_++]; }

  // Splits "--name=value" into name and an inline value.
  static std::pair<std::string, std::optional<std::string>> Split(const std::string& arg) {
    // Only the first '=' splits: --ident=a=b gives the name --ident and the value a=b. A word
    // without the leading dashes is returned whole, whatever it contains.
    const auto eq = arg.find('=');
    if (arg.rfind("--", 0) != 0 || eq == std::string::npos) return {arg, std::nullopt};
    return {arg.substr(0, eq), arg.substr(eq + 1)};
  }

  // An inline value wins; otherwise the next argument is consumed, whatever it looks like, so
  // "--ident --timing" makes "--timing" the identifier. An empty inline value such as "--ident="
  // counts as given, and callers that need text check for that themselves.
  bool Value(const std::string& option, std::optional<std::string>& inline_value,
             std::string& out, std::string& error) {
    if (inline_value) {
      out = *inline_value;
      // Marks the inline value as used; a second call for the same option would go on to the next
      // argument.
      inline_value.reset();
      return true;
    }
    if (Done()) {
      error = option + " needs a value";
      return false;
    }
    out = Next();
    return true;
  }

 private:
  // A reference, not a copy: the vector must outlive the reader.
  const std::vector<std::string>& args_;
  std::size_t at_ = 0;
};

// ParseNumber enforces the upper limit and this function the lower one; out is compared with min
// only after the text was accepted. For disk number 0 the message reads: the disk number must be a
// number from 1 to 4294967295, not "0".
bool Number(const std::string& option, const std::string& text, std::uint64_t min,
            std::uint64_t max, std::uint64_t& out, std::string& error) {
  if (!ParseNumber(text, max, out) || out < min) {
    error = option + " must be a number from " + std::to_string(min) + " to " + std::to_string(max) +
            ", not \"" + text + "\"";
    return false;
  }
  return true;
}

// Consumes one argument. The limit 0xFFFFFFFF keeps the narrowing to 32 bits lossless, and 0 is
// refused as a disk number.
bool DiskNumber(ArgReader& r, const std::string& verb, std::uint32_t& out, std::string& error) {
  std::uint64_t n = 0;
  if (r.Done()) {
    error = verb + " needs a disk number";
    return false;
  }
  const std::string text = r.Next();
  if (!Number("the disk number", text, 1, 0xFFFFFFFFu, n, error)) return false;
  out = static_cast<std::uint32_t>(n);
  return true;
}

// Options come in any order. Each value is checked against its own range as it is read, while
// rules that join several values wait for Check() at the end, when all of them are known.
bool ParsePlug(ArgReader& r, SimRequest& q, std::string& error) {
  DiskDescription& d = q.plug;
  bool zone_given = false;
  while (!r.Done()) {
    auto [option, inline_value] = ArgReader::Split(r.Next());
    std::string v;
    std::uint64_t n = 0;
    // Called only by options that take a value, so a plain switch never swallows the argument
    // after it. It fills v, which is why it stands before Number in each condition.
    auto value = [&] { return r.Value(option, inline_value, v, error); };
    if (option == "--chips") {
      if (!value() || !Number(option, v, 1, kMaxChips, n, error)) return false;
      d.chips = static_cast<std::uint32_t>(n);
    } else if (option == "--blocks") {
      if (!value() || !Number(option, v, 1, kMaxBlocksPerChip, n, error)) return false;
      d.blocks = static_cast<std::uint32_t>(n);
    } else if (option == "--block-sectors") {
      if (!value() || !Number(option, v, kMinBlockSectors, kMaxBlockSectors, n, error)) return false;
      // n & (n - 1) clears the lowest set bit, so only a power of two leaves 0: 256 & 255 is 0,
      // but 24 & 23 is 16 and is refused.
      if ((n & (n - 1)) != 0) {
        error = "--block-sectors must be a power of two, not " + v;
        return false;
      }
      d.block_sectors = static_cast<std::uint32_t>(n);
    } else if (option == "--flash-type") {
      if (!value() || !Number(option, v, 0, 255, n, error)) return false;
      d.flash_type = static_cast<std::uint32_t>(n);
    } else if (option == "--flash-id") {
      if (!value()) return false;
      // Parsed into a local first, so the description gets an identification only from a valid
      // value.
      std::array<std::uint8_t, 8> id{};
      if (!ParseFlashId(v, id)) {
        error = "--flash-id must be 8 bytes in hex, like \"EC D5 55 25 EC D5 55 25\", not \"" + v + "\"";
        return false;
      }
      d.flash_id = id;
    } else if (option == "--zone-blocks") {
      if (!value() || !Number(option, v, 1, kMaxBlocksPerChip, n, error)) return false;
      d.zone_blocks = static_cast<std::uint32_t>(n);
      // Separates a chosen zone size from the default. With --blocks 512 alone the default of 1024
      // is lowered to 512 below; an explicit size is kept as given and left to Check(), whichever
      // of the two options came first.
      zone_given = true;
    } else if (option == "--bad" || option == "--erase-fail") {
      if (!value()) return false;
      std::string why;
      // Both options share the same list form; only the list that receives the blocks differs.
      if (!ParseBlockList(v, option == "--bad" ? d.bad : d.erase_fail, why)) {
        error = option + ": " + why;
        return false;
      }
    } else if (option == "--weak") {
      if (!value()) return false;
      std::string why;
      if (!ParseWeakList(v, d.weak, why)) {
        error = option + ": " + why;
        return false;
      }
    } else if (option == "--write-protect" && !inline_value) {
      // Switches match only without an inline value, so --write-protect=on falls through to the
      // last branch and is reported as an unknown option.
      d.write_protect = true;
    } else if (option == "--ident") {
      if (!value()) return false;
      d.ident = v;
    } else if (option == "--fail-after") {
      // The upper limit is 2^63 - 1, so the count also fits a signed 64-bit integer; 0 is
      // accepted.
      if (!value() || !Number(option, v, 0, ~0ull >> 1, n, error)) return false;
      d.fail_after = n;
    } else if (option == "--wrap-at") {
      // The minimum is 1 because sectors are taken modulo this number.
      if (!value() || !Number(option, v, 1, kMaxTotalSectors, n, error)) return false;
      d.wrap_at = n;
    } else if (option == "--drop-writes") {
      if (!value()) return false;
      DroppedWrites drop;
      std::string why;
      if (!ParseDroppedWrites(v, drop, why)) {
        error = option + ": " + why;
        return false;
      }
      d.drop_writes = drop;
    } else if (option == "--write-cache") {
      // This size is in bytes, unlike the sector counts around it, hence the factor 512 in the
      // limit. It need not be a whole number of sectors: 1000 passes here.
      if (!value() || !Number(option, v, 512, kMaxTotalSectors * 512, n, error)) return false;
      d.write_cache = n;
    } else if (option == "--refuse-descriptor" && !inline_value) {
      d.refuse_descriptor = true;
    } else if (option == "--unreadable-iir" && !inline_value) {
      d.unreadable_iir = true;
    } else if (option == "--timing" && !inline_value) {
      d.timing = true;
    } else if (option == "--bus") {
      if (!value() || !Number(option, v, 1, kMaxBus, n, error)) return false;
      d.bus = static_cast<std::uint32_t>(n);
    } else {
      // Stray words end here too: "plug 3" is told that plug does not know the option 3.
      error = "plug does not know the option " + option;
      return false;
    }
  }
  // The zone size defaults to the whole chip when the chip is smaller than a default zone.
  if (!zone_given) d.zone_blocks = std::min(d.zone_blocks, d.blocks);
  // Must follow the zone default above, so that the check sees the geometry the disk will really
  // have.
  if (auto problem = d.Check(); !problem.empty()) {
    error = problem;
    return false;
  }
  return true;
}

// The bus number comes first, then any options. With no options the request is still valid and
// keeps the default figures of BusFigures.
bool ParseBus(ArgReader& r, SimRequest& q, std::string& error) {
  std::uint64_t n = 0;
  if (r.Done()) {
    error = "bus needs a bus number";
    return false;
  }
  if (!Number("the bus number", r.Next(), 1, kMaxBus, n, error)) return false;
  q.bus = static_cast<std::uint32_t>(n);
  while (!r.Done()) {
    auto [option, inline_value] = ArgReader::Split(r.Next());
    std::string v;
    // The value is taken before the name is looked at, so an unknown option at the very end is
    // reported as needing a value, not as unknown.
    if (!r.Value(option, inline_value, v, error)) return false;
    if (option == "--rate") {
      // A rate of 0 is refused while a command time of 0 is allowed below. Both upper limits lie
      // far under 2^32, so the casts lose nothing.
      if (!Number(option, v, 1, 100'000'000, n, error)) return false;
      q.bus_figures.rate_kbs = static_cast<std::uint32_t>(n);
    } else if (option == "--command-us") {
      if (!Number(option, v, 0, 10'000'000, n, error)) return false;
      q.bus_figures.command_us = static_cast<std::uint32_t>(n);
    } else {
      error = "bus does not know the option " + option;
      return false;
    }
  }
  return true;
}

// The disk number comes first, then file options in any order; a repeated option replaces the
// earlier file name.
bool ParseExport(ArgReader& r, SimRequest& q, std::string& error) {
  if (!DiskNumber(r, "export", q.number, error)) return false;
  // Maps each option to the request field it fills, so Value writes straight into the request. A
  // new area needs an entry here and a place in the final check below.
  const std::map<std::string, std::string*> files = {
      {"--disk", &q.disk_file}, {"--cd", &q.cd_file}, {"--hidden", &q.hidden_file},
      {"--iir", &q.iir_file}};
  while (!r.Done()) {
    auto [option, inline_value] = ArgReader::Split(r.Next());
    const auto it = files.find(option);
    if (it == files.end()) {
      error = "export does not know the option " + option;
      return false;
    }
    if (!r.Value(option, inline_value, *it->second, error)) return false;
    // An empty name means "not asked for" in the request, so "--disk=" has to be refused here or
    // the export would be silently skipped.
    if (it->second->empty()) {
      error = option + " needs a file name";
      return false;
    }
  }
  if (q.disk_file.empty() && q.cd_file.empty() && q.hidden_file.empty() && q.iir_file.empty()) {
    error = "export needs at least one of --disk, --cd, --hidden, --iir";
    return false;
  }
  return true;
}

}  // namespace

std::optional<SimRequest> ParseSimCommandLine(const std::vector<std::string>& args,
                                              std::string& error) {
  ArgReader r(args);
  SimRequest q;
  // Split lets both "--dir X" and "--dir=X" match while the word is only peeked at. The option
  // counts only before the verb; after it, the verb's parsing refuses it. When it is repeated, the
  // last folder wins.
  while (!r.Done() && ArgReader::Split(r.Peek()).first == "--dir") {
    auto [option, inline_value] = ArgReader::Split(r.Next());
    std::string v;
    if (!r.Value(option, inline_value, v, error)) return std::nullopt;
    if (v.empty()) {
      error = "--dir needs a folder";
      return std::nullopt;
    }
    q.dir = v;
  }
  if (r.Done()) {
    error = "no verb given (try --help)";
    return std::nullopt;
  }
  // The verb is compared whole and with case, without splitting at '='.
  const std::string verb = r.Next();
  // Every branch that clears this has an error text written, and the single exit at the end relies
  // on that.
  bool ok = true;
  if (verb == "--help" || verb == "-h" || verb == "help") {
    q.verb = SimVerb::kHelp;
    if (!r.Done()) {
      error = verb + " takes no arguments";
      ok = false;
    }
  } else if (verb == "plug") {
    q.verb = SimVerb::kPlug;
    ok = ParsePlug(r, q, error);
  } else if (verb == "unplug") {
    q.verb = SimVerb::kUnplug;
    // --all is recognised only as the first word after the verb; "unplug 3 --all" fails the
    // leftover check below.
    if (!r.Done() && r.Peek() == "--all") {
      r.Next();
      q.all = true;
    } else {
      ok = DiskNumber(r, "unplug", q.number, error);
    }
    // Testing ok first keeps the earlier message: "unplug x y" complains about x, not about y.
    if (ok && !r.Done()) {
      error = "unplug takes one disk number or --all, not also \"" + r.Peek() + "\"";
      ok = false;
    }
  } else if (verb == "replug") {
    q.verb = SimVerb::kReplug;
    ok = DiskNumber(r, "replug", q.number, error);
    if (ok && !r.Done()) {
      error = "replug takes one disk number, not also \"" + r.Peek() + "\"";
      ok = false;
    }
  } else if (verb == "list") {
    q.verb = SimVerb::kList;
    if (!r.Done()) {
      error = "list takes no arguments";
      ok = false;
    }
  } else if (verb == "set") {
    q.verb = SimVerb::kSet;
    ok = DiskNumber(r, "set", q.number, error);
    if (ok) {
      // With nothing left, an empty pair stands in for the option; its empty name fails the
      // comparison below, so "set 3" gets the message about what set needs instead of a read past
      // the end.
      auto [option, inline_value] = r.Done() ? std::pair<std::string, std::optional<std::string>>{}
                                             : ArgReader::Split(r.Next());
      std::string v;
      if (option != "--write-protect") {
        error = "set needs --write-protect on|off";
        ok = false;
      } else if (!r.Value(option, inline_value, v, error)) {
        ok = false;
      } else if (v != "on" && v != "off") {
        error = "--write-protect takes on or off, not \"" + v + "\"";
        ok = false;
      } else if (!r.Done()) {
        error = "set does not know \"" + r.Peek() + "\"";
        ok = false;
      }
      // Also assigned after an error, when the request is dropped anyway.
      q.write_protect = v == "on";
    }
  } else if (verb == "export") {
    q.verb = SimVerb::kExport;
    ok = ParseExport(r, q, error);
  } else if (verb == "bus") {
    q.verb = SimVerb::kBus;
    ok = ParseBus(r, q, error);
  } else {
    error = "unknown verb \"" + verb + "\" (try --help)";
    ok = false;
  }
  // Drops whatever was filled in before the failure, so a caller cannot act on half a request.
  if (!ok) return std::nullopt;
  return q;
}

// Returns a string literal, which the caller must not free. Ranges and defaults are typed out here
// rather than taken from the constants the parser uses, so a changed limit or a new option has to
// be repeated in this text.
const char* SimUsage() {
  return R"(kestrel-sim: plugs, unplugs, lists, faults and exports simulated QM7140 disks.

Usage: kestrel-sim [--dir FOLDER] VERB [OPTIONS]

The simulator's folder is FOLDER, else $KESTREL_SIM_DIR, else SIM_DIR= of kestrel.ini in the
station's folder, else the folder kestrel-sim-disks there. The station's folder is $QM7140_HOME,
else /var/lib/qm7140 for an installed program, else the program's own folder. A running station
sees every plug and unplug at once.

Verbs:
  plug [OPTIONS]        makes a new disk, plugs it and prints its number
    --chips F             flash chips, 1 to 8 (default 1)
    --blocks B            erase blocks per chip, 1 to 1048576 (default 1024)
    --block-sectors S     512-byte sectors per block, a power of two from 4 to 1024
                          (default 256: with the defaults a 128 MB disk)
    --flash-type T        flash type code, 0 to 255 (default 1)
    --flash-id "HEX x8"   the chips' identification, e.g. "EC D5 55 25 EC D5 55 25"; the
                          controller then does not know its flash until it is given a flash
                          descriptor (default: it knows it and answers 01 02 .. 08)
    --zone-blocks Z       blocks per zone (default 1024, at most the blocks per chip)
    --bad C:B,...         blocks with stuck bits (64 per sector; reported as not usable)
    --weak C:B:BITS,...   blocks that flip BITS bits of every sector on every raw read
    --erase-fail C:B,...  blocks that fail to erase (reported as not usable)
    --write-protect       plug with the write-protect switch on
    --ident TEXT          firmware identifier, at most 24 characters
                          (default "QM7140SECRAUTO  RuzUD202")
    --fail-after N        the device stops answering after N commands
    --refuse-descriptor   the controller refuses the flash descriptor
    --unreadable-iir      every read of the IIR table fails (raw reads and writes work)
    --wrap-at SECTORS     the disk area wraps like a fake-capacity controller: logical
                          sectors at and above SECTORS alias to the sector modulo SECTORS
    --drop-writes FROM:COUNT
                          writes to the COUNT logical sectors from FROM report success and
                          change nothing
    --write-cache BYTES   reads of the disk area's sectors among the last BYTES written are
                          answered from a cache, whatever the flash behind kept of them (with
                          --wrap-at or --drop-writes: a fake disk that reads back its last
                          writes); the cache is empty after every plugging
    --timing              the device takes the time a USB 2.0 disk would (erase 2 ms a
                          block, program 200 us and read 25 us a 2 KB page, 35 MB/s)
    --bus N               plugs the disk into host bus N (1 to 64): the disks of one bus
                          share its bandwidth, whichever processes serve them (default: a
                          bus of the disk's own)
  unplug N | --all      takes disk N (or every disk) away; open handles stop answering
  replug N              pulls disk N out (when plugged) and puts it back, as re-inserting it:
                        the controller starts afresh in mode 3 and answers again (also after
                        --fail-after), handles opened before stay silent, data is kept
  list                  one line per disk: number, name, geometry, identifier, the command
                        blocks it has received (with --timing: the device time and the bus
                        time the model charged them, in us), plugged or not, faults
  set N --write-protect on|off
                        moves the write-protect switch of disk N
  export N [--disk FILE] [--cd FILE] [--hidden FILE] [--iir FILE]
                        writes the disk area (the capacity of mode 3), the CD-ROM area, the
                        hidden area or the 1536 bytes of the IIR block to FILE
  bus N [--rate KBS] [--command-us US]
                        gives bus N its figures: what it carries for all its disks together,
                        in 1000 bytes per second (default 40000, USB 2.0 high speed), and the
                        bus time of one command's command and status packets (default 20 us);
                        disks opened afterwards use them
  --help                this text
  --version             the version

Exit status: 0 done, 1 the work failed, 2 bad input (nothing was changed).
)";
}

}  // namespace kestrel::sim
