// vm_disk_mode: talks to the QM7140 disk behind a node through the device library and the
// guest's kernel.
//
//   vm_disk_mode /dev/sdX MODE       sets the device mode (E0 01 MODE), so that the kernel then
//                                    reads the area that mode presents: 5 the CD-ROM area, 3 the
//                                    disk
//   vm_disk_mode /dev/sdX iir FILE   writes the disk's IIR block as the controller answers it
//                                    (ReadIIR, 1536 bytes) into FILE
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "kestrel/kestrel.h"

namespace {

bool SetMode(DeviceHandle h, const char* node, int mode) {
  const std::uint8_t block[12] = {0xE0, 0x01, static_cast<std::uint8_t>(mode)};
  int32_t status = -1;
  if (KX_DeviceIO(h, block, 12, 0, nullptr, KESTREL_DIR_TO_HOST, &status) && status == 0) return true;
  std::fprintf(stderr, "vm_disk_mode: %s refused mode %d (status %d)\n", node, mode, status);
  return false;
}

bool SaveIir(DeviceHandle h, const char* node, const char* file) {
  std::array<std::uint8_t, KESTREL_IIR_SIZE> iir{};
  if (!ReadIIR(h, iir.data(), KESTREL_IIR_SIZE, 0)) {
    std::fprintf(stderr, "vm_disk_mode: %s gave no IIR block\n", node);
    return false;
  }
  std::FILE* out = std::fopen(file, "wb");
  const bool written = out != nullptr && std::fwrite(iir.data(), 1, iir.size(), out) == iir.size();
  if (out != nullptr && std::fclose(out) != 0) return false;
  if (!written) std::fprintf(stderr, "vm_disk_mode: cannot write %s\n", file);
  return written;
}

}  // namespace

int main(int argc, char** argv) {
  const bool iir = argc == 4 && std::strcmp(argv[2], "iir") == 0;
  if (argc != 3 && !iir) {
    std::fprintf(stderr, "usage: vm_disk_mode /dev/sdX MODE | vm_disk_mode /dev/sdX iir FILE\n");
    return 2;
  }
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
    const bool done = iir ? SaveIir(handles[i], argv[1], argv[3]) : SetMode(handles[i], argv[1], std::atoi(argv[2]));
    if (done) result = 0;
  }
  if (result != 0) std::fprintf(stderr, "vm_disk_mode: nothing done on %s\n", argv[1]);
  DiskExit(handles.data(), count);
  return result;
}
