// qm7140-line: the line's view of its production database.
//
//   qm7140-line [--database CONNINFO] report [--day YYYY-MM-DD]
//   qm7140-line [--database CONNINFO] find SERIAL
//   qm7140-line [--database CONNINFO] export --month YYYY-MM
//   qm7140-line [--database CONNINFO] init [--grant ROLE]
//
// init (as the database's owner) creates or upgrades the tables and prints the grants a
// station's role needs (ROLE, default "station_role"). --database takes no password (it shows
// in ps): libpq takes it from ~/.pgpass.
// Without --database the connection string is DATABASE of [LINE] in the KVD40RB.INI beside
// the program. Answers go to `out`, problems to `err` (the connection string only ever with
// its password masked).
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace line_tool {

// Status: 0 done, 1 the database failed or found nothing (find), 2 the command line is wrong.
int RunLineTool(const std::vector<std::string>& args, const std::string& profile_path,
                std::FILE* out, std::FILE* err);

}  // namespace line_tool
