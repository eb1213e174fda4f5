// The line database's tables and their versions.
//
//   line_schema     the version the tables stand at (one row)
//   run_record      one row per run of a station: the production record's columns, the
//                   station's name and the serial its IIR table got; unique per station, row
//                   and start time, so a record sent twice is stored once
//   serial_counter  per serial prefix the next number no station has leased yet
//   serial_lease    every lease taken: prefix, [first, end), station, time
//
// EnsureSchema brings the tables to kSchemaVersion: every step the database lacks, in one
// transaction (so an upgrade that fails leaves the older version whole), under a lock that lets
// stations start at the same time.
#pragma once

#include "line/line_connection.h"

namespace line {

inline constexpr int kSchemaVersion = 2;

// Creates or upgrades the tables up to `version` (kSchemaVersion unless a test wants an older
// one). False when the database refused; the connection's error says why.
bool EnsureSchema(CLineConnection& connection, int version = kSchemaVersion);
// The version the tables stand at; 0 when there are none, -1 when it cannot be read.
int SchemaVersion(CLineConnection& connection);

// Opens the connection and, on a new connection, brings the schema up to date. False when
// either fails (the connection is then closed).
bool ConnectToLine(CLineConnection& connection);

}  // namespace line
