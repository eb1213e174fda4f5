// kestrel-usb: serves one simulated disk as a USB disk through a FunctionFS function of a
// configfs gadget. The gadget is bound to a free device controller while the simulated disk
// is plugged and unbound while it is not, so kestrel-sim unplug and replug are real USB
// disconnects to the host.
//
//   kestrel-usb [--dir FOLDER] N FUNCTIONFS_MOUNT GADGET_FOLDER
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "kestrel/library_settings.h"
#include "kestrel/sim/sim_folder.h"
#include "kestrel/usb/function_fs.h"
#include "kestrel/usb/usb_front.h"
#include "platform/version.h"

namespace {

using namespace kestrel;

constexpr auto kPlugPoll = std::chrono::milliseconds(50);
std::filesystem::path g_gadget;

void Stop(int) {
  usb::UnbindGadget(g_gadget);  // open, write and close only: safe in a handler
  _exit(0);
}

int Usage() {
  std::cerr << "usage: kestrel-usb [--dir FOLDER] N FUNCTIONFS_MOUNT GADGET_FOLDER\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (platform::AnswerVersionRequest(argc, argv, "kestrel-usb")) return 0;
  std::vector<std::string> args(argv + 1, argv + argc);
  std::filesystem::path dir = CurrentSettings().sim_dir;
  if (args.size() >= 2 && args[0] == "--dir") {
    dir = args[1];
    args.erase(args.begin(), args.begin() + 2);
  }
  std::uint64_t number = 0;
  if (args.size() != 3 || !sim::ParseNumber(args[0], 0xFFFFFFFFu, number) || number == 0)
    return Usage();
  g_gadget = args[2];

  std::string error;
  auto controller = sim::CSimFolder(dir).Open(static_cast<std::uint32_t>(number), error);
  if (!controller) {
    std::cerr << "kestrel-usb: " << error << "\n";
    return 1;
  }
  auto function = usb::CFunctionFs::Open(args[1], controller->Description().Name(), error);
  if (!function) {
    std::cerr << "kestrel-usb: " << error << "\n";
    return 1;
  }
  signal(SIGTERM, Stop);
  signal(SIGINT, Stop);

  usb::CUsbFront front(controller, *function);
  std::thread control([&] { front.ServeControl(); });
  control.detach();
  std::thread bulk([&] { front.ServeBulk(); });
  bulk.detach();

  // Follows the simulated disk's plug state: bound while plugged, bound afresh after a
  // re-insertion.
  sim::CSimState& state = controller->State();
  bool bound = false;
  std::uint32_t bound_insertion = 0;
  for (;;) {
    const bool plugged = state.Plugged().load() != 0;
    const std::uint32_t insertion = state.Insertion().load();
    if (bound && (!plugged || insertion != bound_insertion)) {
      usb::UnbindGadget(g_gadget);
      bound = false;
    }
    if (plugged && !bound) {
      front.SetInsertion(insertion);
      const std::string udc = usb::BindToFreeUdc(g_gadget);
      bound = !udc.empty();
      bound_insertion = insertion;
      if (bound) std::cerr << "kestrel-usb: disk " << number << " on " << udc << "\n";
    }
    std::this_thread::sleep_for(kPlugPoll);
  }
}
