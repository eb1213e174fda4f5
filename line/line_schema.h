// The line database's tables and their versions.
//
//   line_schema     the version the tables stand at (one row)
//   run_record      one row per run of a station: the production record's columns, the
//                   station's name and the serial its IIR table got; unique per station, row
//                   and start time, so a record sent twice is stored once
//   serial_counter  per serial prefix the next number no station has leased yet
//   serial_lease    every lease taken: prefix, [first, end), station, time; two leases of one
//                   prefix never share a number (an exclusion constraint)
//   line_identity   one row made with the tables: the database's identity (a UUID)
//
// EnsureSchema brings the tables to kSchemaVersion: every step the database lacks, in one
// transaction (so an upgrade that fails leaves the older version whole), under a lock that lets
// stations start at the same time.
#pragma once

#include <string>
#include <vector>

#include "line/line_connection.h"

namespace line {

inline constexpr int kSchemaVersion = 3;

// Creates or upgrades the tables up to `version` (kSchemaVersion unless a test wants an older
// one). False when the database refused; the connection's error says why.
bool EnsureSchema(CLineConnection& connection, int version = kSchemaVersion);
// The version the tables stand at; 0 when there are none, -1 when it cannot be read.
int SchemaVersion(CLineConnection& connection);

// Opens the connection and, on a new connection, reads the schema's version, bringing it up
// to date only when it is older (a current schema is never changed, so a station's role needs
// no right to change it). False when either fails (the connection is then closed).
bool ConnectToLine(CLineConnection& connection);

// The statements that give a station's role (`quoted_role`, an SQL identifier as written) the
// rights it needs: read the schema's version and identity, add records and leases, move the
// counters.
std::vector<std::string> StationGrants(const std::string& quoted_role);

// The database's identity (line_identity); "" when it cannot be read.
std::string DatabaseIdentity(CLineConnection& connection);

}  // namespace line
