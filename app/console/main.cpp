// qm7140-console: the production station for headless stations and scripts.
#include <unistd.h>

#include <cstdio>
#include <iostream>

#include "app/console/console_station.h"
#include "config/profile.h"
#include "platform/secure_environment.h"
#include "platform/system.h"
#include "platform/version.h"

int main(int argc, char** argv) {
  // Answered before the station lock is taken, so it works beside a running station.
  if (platform::AnswerVersionRequest(argc, argv, "qm7140-console")) return 0;
  platform::ForgetUnsafeEnvironment();
  platform::IgnoreBrokenPipes();
  // Standard output alone decides: with the output sent to a file, lines are printed even if the
  // commands are typed at a terminal.
  const auto screen = ::isatty(STDOUT_FILENO) ? console::ConsoleStation::Screen::kLive
                                              : console::ConsoleStation::Screen::kLines;
  console::ConsoleStation station(config::GetProfilePath(), stdout, screen);
  return station.Run(std::cin);
}
