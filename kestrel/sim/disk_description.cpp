/*
 * Converts a simulated disk's description to KEY=VALUE text and back, and decides which
 * descriptions are acceptable. ParseDescription cuts the text into lines and passes values to
 * small parsers that refuse malformed input. It then looks for the required keys and ends with
 * Check, which compares fields with one another and so needs the complete description. The
 * formatting functions do the reverse and check nothing, so a description should pass Check before
 * it is written out. The remaining queries search the block lists directly and rely on the
 * addresses lying inside the disk.
 */
#include "kestrel/sim/disk_description.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <set>

namespace kestrel::sim {

namespace {

// The result is a view into the caller's characters, so it lives no longer than they do. A newline
// is not taken off.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// N separators always give N + 1 parts, empty ones included: "0:5:" gives "0", "5" and "". Callers
// rely on this to refuse stray separators, by the number of parts or by an empty item.
std::vector<std::string_view> Split(std::string_view s, char sep) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t at = s.find(sep, start);
    parts.push_back(s.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (at == std::string_view::npos) break;
    // After a trailing separator start equals the size, where substr is still valid and gives the
    // last, empty part.
    start = at + 1;
  }
  return parts;
}

// Blanks around either number are accepted, as ParseNumber trims them. The limits here are the
// format's, not this disk's: the BAD line may come before CHIPS, so Check compares addresses with
// the real geometry later. On failure `a` is left alone.
bool ParseAddress(std::string_view text, BlockAddress& a) {
  const auto parts = Split(text, ':');
  std::uint64_t chip = 0, block = 0;
  if (parts.size() != 2 || !ParseNumber(parts[0], kMaxChips - 1, chip) ||
      !ParseNumber(parts[1], kMaxBlocksPerChip - 1, block))
    return false;
  a = {static_cast<std::uint32_t>(chip), static_cast<std::uint32_t>(block)};
  return true;
}

// Blanks are not accepted, so callers trim first. On failure `out` keeps its value.
bool ParseBool(std::string_view text, bool& out) {
  if (text == "0") out = false;
  else if (text == "1") out = true;
  else return false;
  return true;
}

}  // namespace

std::string DiskDescription::Name() const { return "sim" + std::to_string(number); }

// The set counts a block once even if it is repeated or stands in both lists: with 2048 blocks in
// all, bad 0:5 and erase_fail 0:5 and 1:7 leave 2046. Weak blocks still count as usable. Addresses
// outside the disk would be subtracted too, so Check must have passed.
std::uint32_t DiskDescription::UsableBlocks() const {
  std::set<std::pair<std::uint32_t, std::uint32_t>> marked;
  for (const auto& a : bad) marked.insert({a.chip, a.block});
  for (const auto& a : erase_fail) marked.insert({a.chip, a.block});
  return static_cast<std::uint32_t>(TotalBlocks() - marked.size());
}

bool DiskDescription::IsBad(BlockAddress a) const {
  return std::find(bad.begin(), bad.end(), a) != bad.end();
}

bool DiskDescription::FailsErase(BlockAddress a) const {
  return std::find(erase_fail.begin(), erase_fail.end(), a) != erase_fail.end();
}

// The first entry wins if a block is listed twice. 0 can only mean "not weak", because Check
// refuses an entry with 0 bits.
std::uint32_t DiskDescription::WeakBits(BlockAddress a) const {
  for (const auto& w : weak)
    if (w.where == a) return w.bits;
  return 0;
}

// Returns the first problem found as text, or an empty string when the description is acceptable.
std::string DiskDescription::Check() const {
  if (ident.size() > 24) return "the firmware identifier is longer than 24 characters";
  // This also keeps line breaks out of the identifier, which would split its line in the text
  // form.
  for (char c : ident)
    if (c < 0x20 || c > 0x7E) return "the firmware identifier holds a character that is not printable ASCII";
  if (chips < 1 || chips > kMaxChips) return "chips must be 1 to " + std::to_string(kMaxChips);
  if (blocks < 1 || blocks > kMaxBlocksPerChip)
    return "blocks must be 1 to " + std::to_string(kMaxBlocksPerChip);
  // n & (n - 1) clears the lowest set bit, so only a power of two leaves 0: 128 & 127 is 0, while
  // 96 & 95 is 64.
  if (block_sectors < kMinBlockSectors || block_sectors > kMaxBlockSectors ||
      (block_sectors & (block_sectors - 1)) != 0)
    return "block sectors must be a power of two from " + std::to_string(kMinBlockSectors) +
           " to " + std::to_string(kMaxBlockSectors);
  if (TotalSectors() > kMaxTotalSectors) return "the disk is larger than 2^32 sectors";
  if (flash_type > 255) return "flash type must be 0 to 255";
  if (zone_blocks < 1 || zone_blocks > blocks) return "zone blocks must be 1 to the blocks per chip";
  auto in_range = [&](const BlockAddress& a) { return a.chip < chips && a.block < blocks; };
  for (const auto& a : bad)
    if (!in_range(a)) return "bad block " + FormatBlockList({a}) + " lies outside the disk";
  for (const auto& a : erase_fail)
    if (!in_range(a)) return "erase-fail block " + FormatBlockList({a}) + " lies outside the disk";
  for (const auto& w : weak) {
    if (!in_range(w.where)) return "weak block " + FormatWeakList({w}) + " lies outside the disk";
    if (w.bits < 1 || w.bits > kBitsPerSector)
      return "weak bits must be 1 to " + std::to_string(kBitsPerSector);
  }
  // These options are switched off by having no value, so a zero is an error and not another way
  // to say "off". fail_after has no such limit, and 0 is accepted there.
  if (wrap_at && *wrap_at == 0) return "wrap-at must be at least 1 sector";
  if (drop_writes && drop_writes->count == 0) return "drop-writes must drop at least 1 sector";
  if (write_cache && *write_cache < 512) return "write-cache must hold at least 1 sector (512 bytes)";
  // The device clock divides by both page_bytes and rate_kbs, and the parser lets a 0 through for
  // either, so it has to be stopped here.
  if (figures.page_bytes < 512 || figures.page_bytes % 512 != 0 || figures.rate_kbs == 0)
    return "timing figures out of range";
  return {};
}

// Accepts plain decimal digits with blanks around them, from 0 to `max` inclusive. `out` is
// written only on success.
bool ParseNumber(std::string_view text, std::uint64_t max, std::uint64_t& out) {
  text = Trim(text);
  if (text.empty()) return false;
  std::uint64_t v = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v, 10);
  // from_chars stops at the first non-digit without an error, so "12a" is caught only by comparing
  // `end`. A value too large for 64 bits is reported through `ec`.
  if (ec != std::errc{} || end != text.data() + text.size() || v > max) return false;
  out = v;
  return true;
}

// Separators are skipped wherever they stand, even inside a byte; only the total of 16 hex digits
// counts. A "0x" prefix is refused because of its x. `out` is untouched on failure.
bool ParseFlashId(std::string_view text, std::array<std::uint8_t, 8>& out) {
  std::string digits;
  for (char c : text) {
    if (c == ' ' || c == ',' || c == ':' || c == '-') continue;
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    digits.push_back(c);
  }
  if (digits.size() != 16) return false;
  for (std::size_t i = 0; i < 8; ++i) {
    unsigned v = 0;
    std::from_chars(digits.data() + 2 * i, digits.data() + 2 * i + 2, v, 16);
    out[i] = static_cast<std::uint8_t>(v);
  }
  return true;
}

// On failure `out` holds the items before the malformed one, so it must not be used then.
bool ParseBlockList(std::string_view text, std::vector<BlockAddress>& out, std::string& error) {
  out.clear();
  // Split would turn an empty text into one empty item, which would be refused; an empty list has
  // to be let through here.
  if (Trim(text).empty()) return true;
  for (auto item : Split(text, ',')) {
    BlockAddress a;
    if (!ParseAddress(Trim(item), a)) {
      error = "malformed block \"" + std::string(item) + "\" (expected CHIP:BLOCK)";
      return false;
    }
    out.push_back(a);
  }
  return true;
}

bool ParseWeakList(std::string_view text, std::vector<WeakBlock>& out, std::string& error) {
  out.clear();
  if (Trim(text).empty()) return true;
  for (auto item : Split(text, ',')) {
    item = Trim(item);
    // The bits follow the last colon and the address is all before it: "0:12:3" gives block 0:12
    // with 3 bits. "0:12" leaves only "0" as the address and is refused.
    const auto last = item.rfind(':');
    WeakBlock w;
    std::uint64_t bits = 0;
    if (last == std::string_view::npos || !ParseAddress(item.substr(0, last), w.where) ||
        !ParseNumber(item.substr(last + 1), kBitsPerSector, bits) || bits == 0) {
      error = "malformed weak block \"" + std::string(item) + "\" (expected CHIP:BLOCK:BITS, BITS 1 to " +
              std::to_string(kBitsPerSector) + ")";
      return false;
    }
    w.bits = static_cast<std::uint32_t>(bits);
    out.push_back(w);
  }
  return true;
}

// "100:8" gives from 100 and count 8. `out` is written only when both numbers are good.
bool ParseDroppedWrites(std::string_view text, DroppedWrites& out, std::string& error) {
  const auto parts = Split(Trim(text), ':');
  std::uint64_t from = 0, count = 0;
  if (parts.size() != 2 || !ParseNumber(parts[0], kMaxTotalSectors - 1, from) ||
      !ParseNumber(parts[1], kMaxTotalSectors, count) || count == 0) {
    error = "malformed dropped writes \"" + std::string(text) + "\" (expected FROM:COUNT, COUNT at least 1)";
    return false;
  }
  out = {from, count};
  return true;
}

std::string FormatDroppedWrites(const DroppedWrites& drop) {
  return std::to_string(drop.from) + ':' + std::to_string(drop.count);
}

// An empty list gives an empty string, which ParseBlockList reads back as an empty list.
std::string FormatBlockList(const std::vector<BlockAddress>& list) {
  std::string s;
  for (const auto& a : list) {
    if (!s.empty()) s += ',';
    s += std::to_string(a.chip) + ':' + std::to_string(a.block);
  }
  return s;
}

std::string FormatWeakList(const std::vector<WeakBlock>& list) {
  std::string s;
  for (const auto& w : list) {
    if (!s.empty()) s += ',';
    s += std::to_string(w.where.chip) + ':' + std::to_string(w.where.block) + ':' +
         std::to_string(w.bits);
  }
  return s;
}

std::string FormatFlashId(const std::array<std::uint8_t, 8>& id) {
  std::string s;
  char buf[4];
  for (auto b : id) {
    std::snprintf(buf, sizeof buf, "%02X", b);
    if (!s.empty()) s += ' ';
    s += buf;
  }
  return s;
}

// Writes every key, set or not. An option without a value becomes an empty value, such as
// "WRAP_AT=", which ParseDescription reads as unset.
std::string FormatDescription(const DiskDescription& d) {
  std::string s;
  auto line = [&](std::string_view key, const std::string& value) {
    s.append(key).append("=").append(value).append("\n");
  };
  line("IDENT", d.ident);
  line("CHIPS", std::to_string(d.chips));
  line("BLOCKS", std::to_string(d.blocks));
  line("BLOCK_SECTORS", std::to_string(d.block_sectors));
  line("FLASH_TYPE", std::to_string(d.flash_type));
  line("FLASH_ID", d.flash_id ? FormatFlashId(*d.flash_id) : std::string());
  line("ZONE_BLOCKS", std::to_string(d.zone_blocks));
  line("BAD", FormatBlockList(d.bad));
  line("WEAK", FormatWeakList(d.weak));
  line("ERASE_FAIL", FormatBlockList(d.erase_fail));
  line("WRITE_PROTECT", d.write_protect ? "1" : "0");
  line("FAIL_AFTER", d.fail_after ? std::to_string(*d.fail_after) : std::string());
  line("REFUSE_DESCRIPTOR", d.refuse_descriptor ? "1" : "0");
  line("UNREADABLE_IIR", d.unreadable_iir ? "1" : "0");
  line("WRAP_AT", d.wrap_at ? std::to_string(*d.wrap_at) : std::string());
  line("DROP_WRITES", d.drop_writes ? FormatDroppedWrites(*d.drop_writes) : std::string());
  line("WRITE_CACHE", d.write_cache ? std::to_string(*d.write_cache) : std::string());
  line("TIMING", d.timing ? "1" : "0");
  line("ERASE_US", std::to_string(d.figures.erase_us));
  line("PROGRAM_US", std::to_string(d.figures.program_us));
  line("READ_US", std::to_string(d.figures.read_us));
  line("RATE_KBS", std::to_string(d.figures.rate_kbs));
  line("PAGE_BYTES", std::to_string(d.figures.page_bytes));
  line("BUS", std::to_string(d.bus));
  return s;
}

// Lines may come in any order, and keys that are not required keep the struct's defaults when
// absent. `error` should be empty on entry, since text already in it would hide the message for a
// bad value.
std::optional<DiskDescription> ParseDescription(std::string_view text, std::string& error) {
  DiskDescription d;
  std::set<std::string> seen;
  static const std::set<std::string> kRequired = {"IDENT", "CHIPS", "BLOCKS",
                                                  "BLOCK_SECTORS", "FLASH_TYPE", "ZONE_BLOCKS"};
  for (auto raw : Split(text, '\n')) {
    // The identifier keeps its blanks, so only a carriage return is taken off the value.
    if (!raw.empty() && raw.back() == '\r') raw.remove_suffix(1);
    if (Trim(raw).empty()) continue;
    // Only the first '=' separates, so the identifier may itself contain one.
    const auto eq = raw.find('=');
    if (eq == std::string_view::npos) {
      error = "line without '=': " + std::string(raw);
      return std::nullopt;
    }
    const std::string key(Trim(raw.substr(0, eq)));
    const std::string_view value = raw.substr(eq + 1);
    if (!seen.insert(key).second) {
      error = "key given twice: " + key;
      return std::nullopt;
    }
    std::uint64_t n = 0;
    bool ok = true;
    // Only the upper limit is tested here: "CHIPS=0" is stored and refused later by Check.
    auto u32 = [&](std::uint32_t& field, std::uint64_t max) {
      ok = ParseNumber(value, max, n);
      if (ok) field = static_cast<std::uint32_t>(n);
    };
    if (key == "IDENT") d.ident = std::string(value);
    else if (key == "CHIPS") u32(d.chips, kMaxChips);
    else if (key == "BLOCKS") u32(d.blocks, kMaxBlocksPerChip);
    else if (key == "BLOCK_SECTORS") u32(d.block_sectors, kMaxBlockSectors);
    else if (key == "FLASH_TYPE") u32(d.flash_type, 255);
    else if (key == "FLASH_ID") {
      if (Trim(value).empty()) d.flash_id.reset();
      else {
        std::array<std::uint8_t, 8> id{};
        ok = ParseFlashId(value, id);
        // A failed parse stores zeros here, but `d` is then dropped at the test of `ok` below.
        d.flash_id = id;
      }
    } else if (key == "ZONE_BLOCKS") u32(d.zone_blocks, kMaxBlocksPerChip);
    else if (key == "BAD") ok = ParseBlockList(value, d.bad, error);
    else if (key == "WEAK") ok = ParseWeakList(value, d.weak, error);
    else if (key == "ERASE_FAIL") ok = ParseBlockList(value, d.erase_fail, error);
    else if (key == "WRITE_PROTECT") ok = ParseBool(Trim(value), d.write_protect);
    else if (key == "FAIL_AFTER") {
      // The assignment inside the condition is intended: `ok` takes the parser's result, and the
      // field is set only on success.
      if (Trim(value).empty()) d.fail_after.reset();
      else if ((ok = ParseNumber(value, ~0ull, n))) d.fail_after = n;
    } else if (key == "REFUSE_DESCRIPTOR") ok = ParseBool(Trim(value), d.refuse_descriptor);
    else if (key == "UNREADABLE_IIR") ok = ParseBool(Trim(value), d.unreadable_iir);
    else if (key == "WRAP_AT") {
      if (Trim(value).empty()) d.wrap_at.reset();
      else if ((ok = ParseNumber(value, kMaxTotalSectors, n))) d.wrap_at = n;
    } else if (key == "DROP_WRITES") {
      if (Trim(value).empty()) {
        d.drop_writes.reset();
      } else {
        DroppedWrites drop;
        if ((ok = ParseDroppedWrites(value, drop, error))) d.drop_writes = drop;
      }
    } else if (key == "WRITE_CACHE") {
      if (Trim(value).empty()) d.write_cache.reset();
      else if ((ok = ParseNumber(value, kMaxTotalSectors * 512, n))) d.write_cache = n;
    } else if (key == "TIMING") ok = ParseBool(Trim(value), d.timing);
    else if (key == "BUS") u32(d.bus, kMaxBus);
    else if (key == "ERASE_US") u32(d.figures.erase_us, 10'000'000);
    else if (key == "PROGRAM_US") u32(d.figures.program_us, 10'000'000);
    else if (key == "READ_US") u32(d.figures.read_us, 10'000'000);
    else if (key == "RATE_KBS") u32(d.figures.rate_kbs, 100'000'000);
    else if (key == "PAGE_BYTES") u32(d.figures.page_bytes, 1u << 20);
    else {
      error = "unknown key " + key;
      return std::nullopt;
    }
    if (!ok) {
      // The list and dropped-writes parsers have already left a more precise message, which is
      // kept.
      if (error.empty()) error = "bad value of " + key;
      return std::nullopt;
    }
  }
  // Presence is all that counts here: "IDENT=" with nothing after it satisfies the requirement.
  for (const auto& key : kRequired)
    if (!seen.count(key)) {
      error = "missing key " + key;
      return std::nullopt;
    }
  if (auto problem = d.Check(); !problem.empty()) {
    error = problem;
    return std::nullopt;
  }
  return d;
}

}  // namespace kestrel::sim
