// vm_disk_mode: sets the device mode of the QM7140 disk behind a node through the device
// library and the guest's kernel (E0 01 MODE), so that the kernel then reads the area that mode
// presents: 5 the CD-ROM area, 3 the disk.
//
//   vm_disk_mode /dev/sdX MODE
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "kestrel/kestrel.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: vm_disk_mode /dev/sdX MODE\n");
    return 2;
  }
  const int mode = std::atoi(argv[2]);
  std::array<DeviceHandle, 30> handles{};
  int32_t count = 0;
  if (!DiskInit(handles.data(), static_cast<int32_t>(handles.size()), &count,
                "QM7140SECRAUTO  RuzUD202"))
    return 1;
  int result = 1;
  for (int32_t i = 0; i < count; ++i) {
    char node[64] = {};
    if (!KestrelDeviceNode(handles[i], node, sizeof node) || std::strcmp(node, argv[1]) != 0)
      continue;
    const std::uint8_t block[12] = {0xE0, 0x01, static_cast<std::uint8_t>(mode)};
    int32_t status = -1;
    if (KX_DeviceIO(handles[i], block, 12, 0, nullptr, KESTREL_DIR_TO_HOST, &status) && status == 0)
      result = 0;
    else
      std::fprintf(stderr, "vm_disk_mode: %s refused mode %d (status %d)\n", argv[1], mode, status);
  }
  if (result != 0 && count >= 0) std::fprintf(stderr, "vm_disk_mode: no disk at %s set\n", argv[1]);
  DiskExit(handles.data(), count);
  return result;
}
