// The last device access problem the library met (a node the user may not open, a command
// the kernel refused for want of rights), kept for the station to show where the operator
// looks. The same text goes to the debug output when it is posted.
#pragma once

#include <optional>
#include <string>

namespace kestrel {

// Keeps `text` as the problem to show, replacing one not yet taken. Thread-safe.
void PostDeviceProblem(const std::string& text);
// The problem posted since the last call, if any; it is then forgotten. Thread-safe.
std::optional<std::string> TakeDeviceProblem();

// Writes `text` to the debug output and posts it, unless a text with the same `key` was
// reported before in this process (and not forgotten since): one message per problem, however
// often the library meets it. True when it was reported. Thread-safe.
bool ReportOnce(const std::string& key, const std::string& text);
// Forgets `key`: the problem has gone, and a new one deserves a new message.
void ForgetReport(const std::string& key);

}  // namespace kestrel
