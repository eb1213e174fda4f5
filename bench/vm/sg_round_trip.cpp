// sg_round_trip: the time one command takes through the sg backend's own request path and the
// kernel's SCSI and USB stacks to a disk and back.
//
//   sg_round_trip NODE [COUNT]
//
// Prints, for TEST UNIT READY (no data) and READ(10) of 64 KiB, the median and the 95th
// percentile in microseconds over COUNT commands (default 200).
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "kestrel/command_codec.h"
#include "kestrel/sg/sense_data.h"
#include "kestrel/sg/sg_io_request.h"
#include "kestrel/sg/sg_node.h"

namespace {

using namespace kestrel;

bool Measure(sg::CSgDevice& device, const char* what, const CommandBlock& block,
             DataDirection direction, std::vector<std::uint8_t>& data, int count) {
  std::vector<double> us;
  std::array<std::uint8_t, sg::kSenseBufferSize> sense{};
  for (int i = 0; i < count; ++i) {
    sg_io_hdr_t hdr;
    if (!sg::FillSgIoHeader(hdr, block, direction, data, sense)) return false;
    const auto start = std::chrono::steady_clock::now();
    const int error = device.Submit(hdr);
    const auto took = std::chrono::steady_clock::now() - start;
    if (error != 0 || !sg::ResultOfSgIo(hdr).Good()) {
      std::fprintf(stderr, "sg_round_trip: %s failed (%s)\n", what, std::strerror(error));
      return false;
    }
    us.push_back(std::chrono::duration<double, std::micro>(took).count());
  }
  std::sort(us.begin(), us.end());
  std::printf("%s: median %.0f us, 95th percentile %.0f us (%d commands)\n", what,
              us[us.size() / 2], us[us.size() * 95 / 100], count);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: sg_round_trip NODE [COUNT]\n");
    return 2;
  }
  const int count = argc > 2 ? std::max(1, std::atoi(argv[2])) : 200;
  int error = 0;
  auto device = sg::CSgNode::Open(argv[1], error);
  if (!device) {
    std::fprintf(stderr, "sg_round_trip: cannot open %s: %s\n", argv[1], std::strerror(error));
    return 1;
  }
  std::vector<std::uint8_t> none, sectors(128 * kSectorSize);
  const bool ok =
      Measure(*device, "TEST UNIT READY", EncodeTestUnitReady(), DataDirection::kNone, none, count) &&
      Measure(*device, "READ(10) 64 KiB", EncodeRead(0, 128), DataDirection::kToHost, sectors, count);
  return ok ? 0 : 1;
}
