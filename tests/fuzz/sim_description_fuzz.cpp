// The simulator's disk description (the text file every simulated disk keeps beside its data,
// which several processes read while others write it) on any text: a description that parses
// is consistent, and writing it out and parsing it again gives the same disk.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "kestrel/sim/disk_description.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::string error;
  const auto d = kestrel::sim::ParseDescription(text, error);
  if (!d) {
    if (error.empty()) std::abort();  // a refusal always says why
    return 0;
  }
  if (!d->Check().empty()) std::abort();
  std::string again_error;
  const auto again = kestrel::sim::ParseDescription(kestrel::sim::FormatDescription(*d), again_error);
  if (!again) std::abort();
  kestrel::sim::DiskDescription a = *d, b = *again;
  a.number = b.number = 0;
  if (!(a == b)) std::abort();
  return 0;
}
