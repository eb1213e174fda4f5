/*
 * Holds the table of boot files, picks which entries go onto an image, and finds the folder the
 * library was loaded from. The selected indexes are positions in kBootFiles, so table order and
 * set selection must change together.
 */
#include "fatlib/boot_file_set.h"

#include <dlfcn.h>

namespace fatforge {

// Each entry's index equals its array position. Entries 24 and 26 share a file name but not a
// resource, as do 25 and 27.
const BootFile kBootFiles[kBootFileCount] = {
    {0, 139, "IO.SYS"},        {1, 141, "MSDOS.SYS"},     {2, 129, "COMMAND.COM"},
    {3, 126, "BOOTLOG.TXT"},   {4, 121, "ASPI4DOS.SYS"},  {5, 124, "ASPICD.SYS"},
    {6, 127, "BTCDROM.SYS"},   {7, 128, "BTDOSM.SYS"},    {8, 130, "CONFIG.SYS"},
    {9, 131, "DRVSPACE.BIN"},  {10, 132, "EBD.CAB"},      {11, 133, "ASPI2DOS.SYS"},
    {12, 135, "WINBOOT.SYS"},  {13, 136, "FINDRAMD.EXE"}, {14, 137, "FLASHPT.SYS"},
    {15, 138, "HIMEM.SYS"},    {16, 140, "MSCDEX.EXE"},   {17, 142, "OAKCDROM.SYS"},
    {18, 143, "RAMDRIVE.SYS"}, {19, 148, "FDISK.EXE"},    {20, 122, "ASPI8DOS.SYS"},
    {21, 123, "ASPI8U2.SYS"},  {22, 120, "EXTRACT.EXE"},  {23, 144, "README.TXT"},
    {24, 125, "AUTOEXEC.BAT"}, {25, 145, "SETRAMD.BAT"},  {26, 151, "AUTOEXEC.BAT"},
    {27, 146, "SETRAMD.BAT"},
};

std::uint8_t BootFileAttributes(std::string_view name) {
  // Case-sensitive match anywhere in the name: "IO.SYS" gives 0x24, "COMMAND.COM" and "io.sys"
  // give 0x20.
  return name.find("SYS") != std::string_view::npos ? 0x24 : 0x20;
}

std::vector<int> BootSetIndexes(std::uint8_t sectorsPerTrack) {
  std::vector<int> set;
  for (int i = 0; i < kCommonBootFiles; ++i) set.push_back(i);
  // Just one of the two same-named pairs is added, so a set has 26 files and no duplicate name.
  if (sectorsPerTrack == 63) {
    set.push_back(26);
    set.push_back(27);
  } else {
    set.push_back(24);
    set.push_back(25);
  }
  return set;
}

namespace {

std::filesystem::path FindLibraryDirectory() {
  Dl_info info{};
  // Looking up the address of a function in this library yields the library's own path, not the
  // program's.
  if (dladdr(reinterpret_cast<const void*>(&FindLibraryDirectory), &info) != 0 &&
      info.dli_fname != nullptr) {
    // The error_code form reports failure without a filesystem exception, which would end the
    // process during static initialization; the unresolved path is used instead.
    std::error_code ec;
    auto path = std::filesystem::canonical(info.dli_fname, ec);
    if (!ec) return path.parent_path();
    return std::filesystem::path(info.dli_fname).parent_path();
  }
  return {};
}

const std::filesystem::path kLibraryDirectory = FindLibraryDirectory();

}  // namespace

const std::filesystem::path& LibraryDirectory() { return kLibraryDirectory; }

}  // namespace fatforge
