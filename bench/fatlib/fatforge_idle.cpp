// A program that loads the format library (and with it the C++ runtime and the platform
// library) and ends without using it: what fatforge_image pays before it builds anything.
#include "fatlib/fatforge.h"

int main(int argc, char**) {
  // Never true: the call keeps the library among the program's needs.
  if (argc < 0) Disk_Close();
  return 0;
}
