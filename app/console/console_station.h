// ConsoleStation: the station with a terminal front end.
//
// Reads commands from an input stream, one per line, on a thread of its own, and runs the
// station's event loop on the calling thread: the workers' slot messages, the two timers,
// device notifications and the commands. Every slot text is printed as one line "K: text"
// (rows 1 to 16, UTF-8). When the output is a terminal, a live screen with one bar per row
// shows the rows instead, and command answers appear under it.
#pragma once

#include <cstdio>
#include <deque>
#include <istream>
#include <mutex>
#include <string>

namespace console {

// The line printed when the input ends: the station then waits until no slot runs and exits as
// "exit" does.
inline constexpr char kEndOfInputLine[] = "end of input: waiting for the running slots, then exit";

class ConsoleStation {
 public:
  enum class Screen { kLines, kLive };

  // `profile_path`: the settings file; `out`: where the lines go.
  ConsoleStation(std::string profile_path, std::FILE* out, Screen screen);

  // Runs the station until "exit", "close" or the end of the input, after which it waits until
  // no slot runs and exits as "exit" does. Returns the program's status: 0, or 1 after
  // "Input Error!" or when another station runs on the settings folder (said on standard error).
  int Run(std::istream& in);

 private:
  std::string profile_path_;
  std::FILE* out_;
  Screen screen_;
};

}  // namespace console
