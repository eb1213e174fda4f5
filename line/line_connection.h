// CLineConnection: the station's one connection to the line database (libpq).
//
// Every statement is fixed text; values travel as parameters ($1, $2, ...), never inside the
// text. A call on a connection that broke reports the failure (lost() tells it from a refused
// statement) and closes the connection; the next Open connects again. One thread at a time.
// A server that answers but refuses (a login it does not accept, a right the role lacks, a
// key) is told apart from one that cannot be reached: refused().
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct pg_conn;

namespace line {

// Seconds a connection attempt may take when the connection string names no connect_timeout.
inline constexpr char kDefaultConnectTimeout[] = "5";
// Milliseconds a statement may run before the server cancels it.
inline constexpr char kStatementTimeout[] = "SET statement_timeout = 15000";

using LineParam = std::optional<std::string>;  // text value; no value: SQL NULL

struct LineResult {
  bool ok = false;
  bool lost = false;  // the connection broke (or was never open)
  std::string error;
  std::string sqlstate;  // the server's five-character code of a refused statement ("" if none)
  std::vector<std::vector<LineParam>> rows;  // text values; no value: NULL

  // The text of row r, column c ("" for NULL).
  const std::string& Text(std::size_t r, std::size_t c) const;
  // The server refused the statement for a key: a unique or exclusion constraint.
  bool KeyRefused() const { return sqlstate == "23505" || sqlstate == "23P01"; }
};

class CLineConnection {
 public:
  explicit CLineConnection(std::string conninfo);
  ~CLineConnection();
  CLineConnection(const CLineConnection&) = delete;
  CLineConnection& operator=(const CLineConnection&) = delete;

  // Connects unless connected. False when it cannot; error() says why.
  bool Open();
  bool IsOpen() const { return conn_ != nullptr; }
  void Close();
  // True once after each new connection (so that the caller checks the schema once).
  bool TakeFreshlyOpened();

  // Runs one statement with its parameters.
  LineResult Exec(const char* sql, const std::vector<LineParam>& params = {});

  const std::string& error() const { return error_; }
  // The last failure (of Open or of a statement) was the server refusing, not a lost or
  // missing connection.
  bool refused() const { return refused_; }
  // The connection string as it may be shown: the password masked.
  std::string Masked() const;

 private:
  std::string Scrubbed(std::string text) const;

  std::string conninfo_;
  std::string password_;
  pg_conn* conn_ = nullptr;
  bool fresh_ = false;
  bool refused_ = false;
  std::string error_;
};

// A connection string as it may be shown or logged: every keyword with its value, the
// password as "********"; a string libpq cannot read is never shown at all.
std::string MaskedConninfo(std::string_view conninfo);

// Whether a connection string holds a password (or, when libpq cannot read it, may hold one).
bool HoldsPassword(std::string_view conninfo);

}  // namespace line
