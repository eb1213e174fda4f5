// Small operating-system services: tick counter, folders, debug output, random bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>

namespace platform {

// Milliseconds since an arbitrary start, wrapping at 2^32 like the system tick counter.
std::uint32_t TickCount();

// The temporary folder: $TMPDIR when set and not empty, else /tmp.
std::filesystem::path TempDirectory();

// The folder of the running executable (where the settings file lives).
std::filesystem::path ExecutableDirectory();

// Writes one line to the debug output channel (standard error). Safe from any thread.
void DebugOutput(std::string_view line);

// From now on a write to a pipe whose reader has gone fails (EPIPE) instead of ending the
// process: a station's output never stops its production. Called first thing by the programs.
void IgnoreBrokenPipes();

// Fills `out` from the system's random source (getrandom). False if the source failed.
bool RandomBytes(std::span<std::uint8_t> out);

}  // namespace platform
