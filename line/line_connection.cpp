#include "line/line_connection.h"

#include <libpq-fe.h>

#include <memory>

namespace line {
namespace {

constexpr char kPasswordMask[] = "********";
constexpr char kUnreadableConninfo[] = "(connection string that cannot be read)";

// libpq's message on one line.
std::string Trimmed(const char* message) {
  std::string text;
  for (const char* p = message != nullptr ? message : ""; *p != '\0'; ++p) {
    if (*p == '\t') continue;
    text += *p == '\n' ? ' ' : *p;
  }
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

// A value as a connection string writes it: quoted when empty or holding blanks, quotes or
// backslashes.
std::string Quoted(std::string_view value) {
  if (!value.empty() && value.find_first_of(" '\\\t") == std::string_view::npos) {
    return std::string(value);
  }
  std::string out = "'";
  for (char c : value) {
    if (c == '\'' || c == '\\') out += '\\';
    out += c;
  }
  return out + "'";
}

// Whether libpq reads `conninfo` as keywords or a URI (else it is a database name alone).
bool IsConninfo(std::string_view conninfo) {
  return conninfo.find('=') != std::string_view::npos || conninfo.rfind("postgresql://", 0) == 0 ||
         conninfo.rfind("postgres://", 0) == 0;
}

// The password a connection string holds ("" when none or unreadable).
std::string PasswordOf(const std::string& conninfo) {
  PQconninfoOption* options = PQconninfoParse(conninfo.c_str(), nullptr);
  if (options == nullptr) return {};
  std::string password;
  for (const PQconninfoOption* o = options; o->keyword != nullptr; ++o) {
    if (o->val != nullptr && std::string_view(o->keyword) == "password") password = o->val;
  }
  PQconninfoFree(options);
  return password;
}

}  // namespace

const std::string& LineResult::Text(std::size_t r, std::size_t c) const {
  static const std::string empty;
  if (r >= rows.size() || c >= rows[r].size() || !rows[r][c]) return empty;
  return *rows[r][c];
}

CLineConnection::CLineConnection(std::string conninfo)
    : conninfo_(std::move(conninfo)), password_(PasswordOf(conninfo_)) {}

std::string CLineConnection::Scrubbed(std::string text) const {
  // A message never carries the password, even if a server or libpq put it there.
  if (password_.empty()) return text;
  for (std::size_t at; (at = text.find(password_)) != std::string::npos;) {
    text.replace(at, password_.size(), kPasswordMask);
  }
  return text;
}

CLineConnection::~CLineConnection() { Close(); }

void CLineConnection::Close() {
  if (conn_ != nullptr) PQfinish(conn_);
  conn_ = nullptr;
}

bool CLineConnection::TakeFreshlyOpened() {
  const bool fresh = fresh_;
  fresh_ = false;
  return fresh;
}

bool CLineConnection::Open() {
  if (conn_ != nullptr) return true;
  if (IsConninfo(conninfo_)) {
    // libpq's message about a string it cannot read quotes the string, password and all: it
    // is never shown.
    char* why = nullptr;
    PQconninfoOption* options = PQconninfoParse(conninfo_.c_str(), &why);
    if (why != nullptr) PQfreemem(why);
    if (options == nullptr) {
      error_ = kUnreadableConninfo;
      refused_ = false;
      return false;
    }
    PQconninfoFree(options);
  }
  // The settings' string is handed to libpq as a whole (expand_dbname); the defaults before it
  // give way to what it names, the encoding after it is always ours.
  const char* keywords[] = {"connect_timeout", "application_name", "dbname", "client_encoding",
                            nullptr};
  const char* values[] = {kDefaultConnectTimeout, "qm7140", conninfo_.c_str(), "UTF8", nullptr};
  refused_ = false;
  PGconn* conn = nullptr;
  // A server that takes connections but not this one (login, database, rights) refused it. A
  // server that was starting up or shutting down when the connection was tried may take
  // connections by the time it is asked: then one more connection tells the two apart.
  for (int attempt = 0; attempt < 2; ++attempt) {
    conn = PQconnectdbParams(keywords, values, 1);
    if (conn == nullptr) {
      error_ = "out of memory";
      return false;
    }
    if (PQstatus(conn) == CONNECTION_OK) break;
    error_ = Scrubbed(Trimmed(PQerrorMessage(conn)));
    PQfinish(conn);
    conn = nullptr;
    if (PQpingParams(keywords, values, 1) != PQPING_OK) return false;
  }
  if (conn == nullptr) {
    refused_ = true;
    return false;
  }
  // The server's notices (a table that exists already, and the like) are nobody's business.
  PQsetNoticeProcessor(conn, [](void*, const char*) {}, nullptr);
  conn_ = conn;
  const LineResult set = Exec(kStatementTimeout);
  if (!set.ok) {
    Close();
    return false;
  }
  fresh_ = true;
  return true;
}

LineResult CLineConnection::Exec(const char* sql, const std::vector<LineParam>& params) {
  LineResult out;
  if (conn_ == nullptr) {
    out.lost = true;
    out.error = error_.empty() ? "not connected" : error_;
    refused_ = false;
    return out;
  }
  std::vector<const char*> values;
  values.reserve(params.size());
  for (const LineParam& p : params) values.push_back(p ? p->c_str() : nullptr);
  std::unique_ptr<PGresult, decltype(&PQclear)> result(
      PQexecParams(conn_, sql, static_cast<int>(values.size()), nullptr, values.data(), nullptr,
                   nullptr, 0),
      &PQclear);
  const ExecStatusType status = result ? PQresultStatus(result.get()) : PGRES_FATAL_ERROR;
  if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK) {
    out.ok = true;
    // A rollback after a refused statement keeps the refusal the caller is to report.
    if (std::string_view(sql) != "ROLLBACK") refused_ = false;
    const int rows = PQntuples(result.get());
    const int columns = PQnfields(result.get());
    out.rows.resize(static_cast<std::size_t>(rows));
    for (int r = 0; r < rows; ++r) {
      for (int c = 0; c < columns; ++c) {
        if (PQgetisnull(result.get(), r, c)) out.rows[r].emplace_back();
        else out.rows[r].emplace_back(PQgetvalue(result.get(), r, c));
      }
    }
    return out;
  }
  if (result) {
    if (const char* state = PQresultErrorField(result.get(), PG_DIAG_SQLSTATE)) out.sqlstate = state;
  }
  out.error = Trimmed(result ? PQresultErrorMessage(result.get()) : PQerrorMessage(conn_));
  if (out.error.empty()) out.error = Trimmed(PQerrorMessage(conn_));
  out.error = Scrubbed(out.error);
  error_ = out.error;
  if (PQstatus(conn_) != CONNECTION_OK) {
    out.lost = true;
    Close();
  }
  refused_ = !out.lost;
  return out;
}

std::string CLineConnection::Masked() const { return MaskedConninfo(conninfo_); }

bool HoldsPassword(std::string_view conninfo) {
  if (!IsConninfo(conninfo)) return false;
  PQconninfoOption* options = PQconninfoParse(std::string(conninfo).c_str(), nullptr);
  if (options == nullptr) return true;  // a string libpq cannot read may hold one all the same
  bool holds = false;
  for (const PQconninfoOption* o = options; o->keyword != nullptr; ++o) {
    if (o->val != nullptr && std::string_view(o->keyword).find("password") != std::string_view::npos)
      holds = true;
  }
  PQconninfoFree(options);
  return holds;
}

std::string MaskedConninfo(std::string_view conninfo) {
  char* error = nullptr;
  PQconninfoOption* options = PQconninfoParse(std::string(conninfo).c_str(), &error);
  if (error != nullptr) PQfreemem(error);
  if (options == nullptr) return kUnreadableConninfo;
  std::string out;
  for (const PQconninfoOption* o = options; o->keyword != nullptr; ++o) {
    if (o->val == nullptr) continue;
    if (!out.empty()) out += ' ';
    const std::string_view keyword = o->keyword;
    out += std::string(keyword) + '=' + (keyword.find("password") != std::string_view::npos ? kPasswordMask : Quoted(o->val));
  }
  PQconninfoFree(options);
  return out;
}

}  // namespace line
