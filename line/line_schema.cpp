#include "line/line_schema.h"

#include <string>

namespace line {
namespace {

// Key of the transaction lock that serialises schema changes of all stations.
constexpr char kSchemaLock[] = "SELECT pg_advisory_xact_lock(7140190)";

struct SchemaStep {
  int version;
  const char* statement;
};

// Version 1: the records and the serial counters; version 2: the indexes of the line's view;
// version 3: leases of one prefix that share a number are refused by the database itself
// (whatever moves a counter), the database's identity, which a station's lease note names, and
// the indexes of a serial found in any case.
constexpr SchemaStep kSteps[] = {
    {1,
     "CREATE TABLE run_record ("
     " station text NOT NULL,"
     " row_no integer NOT NULL,"
     " started_at timestamptz NOT NULL,"
     " ended_at timestamptz NOT NULL,"
     " disk text NOT NULL,"
     " firmware text NOT NULL,"
     " flash_count integer NOT NULL,"
     " capacity text NOT NULL,"
     " block_kb integer NOT NULL,"
     " bad_blocks integer NOT NULL,"
     " serial text NOT NULL,"
     " iir_serial text NOT NULL,"
     " format_type integer NOT NULL,"
     " scan_grade integer NOT NULL,"
     " elapsed_s bigint NOT NULL,"
     " result text NOT NULL,"
     " last_text text NOT NULL,"
     " received_at timestamptz NOT NULL DEFAULT now(),"
     " PRIMARY KEY (station, row_no, started_at))"},
    {1,
     "CREATE TABLE serial_counter ("
     " prefix text PRIMARY KEY,"
     " next_value bigint NOT NULL CHECK (next_value BETWEEN 0 AND 4294967296))"},
    {1,
     "CREATE TABLE serial_lease ("
     " prefix text NOT NULL,"
     " first_value bigint NOT NULL,"
     " end_value bigint NOT NULL CHECK (end_value > first_value),"
     " station text NOT NULL,"
     " taken_at timestamptz NOT NULL DEFAULT now(),"
     " PRIMARY KEY (prefix, first_value))"},
    {2, "CREATE INDEX run_record_ended ON run_record (ended_at)"},
    {2, "CREATE INDEX run_record_iir_serial ON run_record (iir_serial)"},
    {2, "CREATE INDEX run_record_serial ON run_record (serial)"},
    {3, "CREATE EXTENSION IF NOT EXISTS btree_gist"},
    {3,
     "ALTER TABLE serial_lease ADD CONSTRAINT serial_lease_disjoint"
     " EXCLUDE USING gist (prefix WITH =, int8range(first_value, end_value) WITH &&)"},
    {3,
     "CREATE TABLE line_identity ("
     " id uuid NOT NULL DEFAULT gen_random_uuid(),"
     " created_at timestamptz NOT NULL DEFAULT now())"},
    {3, "INSERT INTO line_identity DEFAULT VALUES"},
    {3, "CREATE INDEX run_record_iir_serial_upper ON run_record (upper(iir_serial))"},
    {3, "CREATE INDEX run_record_serial_upper ON run_record (upper(serial))"},
};

// The rights a station's role needs on the tables of kSchemaVersion, and nothing more.
constexpr const char* kStationGrants[] = {
    "GRANT USAGE ON SCHEMA public TO %s",
    "GRANT SELECT ON line_schema, line_identity TO %s",
    "GRANT SELECT, INSERT ON run_record, serial_lease TO %s",
    "GRANT SELECT, INSERT, UPDATE ON serial_counter TO %s",
};

bool Rollback(CLineConnection& c) {
  c.Exec("ROLLBACK");
  return false;
}

}  // namespace

int SchemaVersion(CLineConnection& c) {
  const LineResult exists = c.Exec("SELECT to_regclass('line_schema') IS NOT NULL");
  if (!exists.ok) return -1;
  if (exists.Text(0, 0) != "t") return 0;
  const LineResult v = c.Exec("SELECT coalesce(max(version), 0) FROM line_schema");
  if (!v.ok) return -1;
  return std::stoi(v.Text(0, 0));
}

bool EnsureSchema(CLineConnection& c, int version) {
  if (!c.Exec("BEGIN").ok) return false;
  if (!c.Exec(kSchemaLock).ok) return Rollback(c);
  if (!c.Exec("CREATE TABLE IF NOT EXISTS line_schema (version integer NOT NULL)").ok)
    return Rollback(c);
  const int current = SchemaVersion(c);
  if (current < 0) return Rollback(c);
  for (const SchemaStep& step : kSteps) {
    if (step.version <= current || step.version > version) continue;
    if (!c.Exec(step.statement).ok) return Rollback(c);
  }
  if (version > current) {
    if (!c.Exec("DELETE FROM line_schema").ok) return Rollback(c);
    if (!c.Exec("INSERT INTO line_schema (version) VALUES ($1::integer)", {std::to_string(version)})
             .ok)
      return Rollback(c);
  }
  return c.Exec("COMMIT").ok;
}

bool ConnectToLine(CLineConnection& c) {
  if (!c.Open()) return false;
  if (!c.TakeFreshlyOpened()) return true;
  // A current schema is only read: a station's role needs no right to change it.
  const int version = SchemaVersion(c);
  if (version >= kSchemaVersion) return true;
  if (version >= 0 && EnsureSchema(c)) return true;
  c.Close();
  return false;
}

std::vector<std::string> StationGrants(const std::string& quoted_role) {
  std::vector<std::string> out;
  for (const char* grant : kStationGrants) {
    std::string text = grant;
    text.replace(text.find("%s"), 2, quoted_role);
    out.push_back(text + ";");
  }
  return out;
}

std::string DatabaseIdentity(CLineConnection& c) {
  const LineResult r = c.Exec("SELECT min(id::text) FROM line_identity");
  return r.ok ? r.Text(0, 0) : std::string();
}

}  // namespace line
