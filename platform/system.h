// Small operating-system services: tick counter, folders, debug output, host name, random bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

namespace platform {

// Milliseconds since an arbitrary start, wrapping at 2^32 like the system tick counter.
std::uint32_t TickCount();

// The temporary folder: $TMPDIR when set and not empty, else /tmp.
std::filesystem::path TempDirectory();

// A folder of this process's own under TempDirectory() for its temporary files: made on first
// use with a random name and mode 0700, so no other user can place or read a name in it; made
// again when it has gone or no longer is ours; removed with whatever is left in it when the
// process ends. Empty when it cannot be made, with the system's error number in `error`.
std::filesystem::path PrivateTempDirectory(int* error = nullptr);
// The lock file a private folder's maker holds in it while it lives.
inline constexpr char kPrivateFolderOwnerLock[] = ".owner";
// Removes the private folders under TempDirectory() that are this user's and whose maker is
// gone (killed before it could remove its own); the number removed. A folder of a running
// process, another user's, or one not made by PrivateTempDirectory is left alone.
int RemoveLeftPrivateFolders();

// The folder of the running executable (the station's folder of a build tree, station_folder.h).
std::filesystem::path ExecutableDirectory();

// Writes one line to the debug output channel (standard error). Safe from any thread.
void DebugOutput(std::string_view line);

// From now on a write to a pipe whose reader has gone fails (EPIPE) instead of ending the
// process: a station's output never stops its production. Called first thing by the programs.
void IgnoreBrokenPipes();
// The machine's host name (empty when it cannot be read).
std::string HostName();

// Fills `out` from the system's random source (getrandom). False if the source failed.
bool RandomBytes(std::span<std::uint8_t> out);

}  // namespace platform
