// zepran-ship's side of the database, through libpq: a connection and the
// session it sets up for shipping, the schema's version and its migrations,
// the positions shipped, and the statements every part of zepran-ship runs
// through. Every statement is a constant of this program; what comes from a
// record travels as COPY data or as a parameter. A call fails Unreachable
// (the connection is gone, or never came: connect again later) or Refused
// (the server refused a statement).
#pragma once
#include <libpq-fe.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "linebase/line_error.h"
#include "linedb/connection.h"
#include "ship/record_files.h"

struct Database {
    PGconn* Conn = nullptr;
    std::string Shipper;  // this machine's name, keying the positions
};

// Connects (OpenConnection, as zepran-ship).
LineError OpenDatabase(const std::string& conninfo, Database* db);
void CloseDatabase(Database* db);

// The schema version noted in the database: 0 when it has none yet.
LineError SchemaVersionOf(Database* db, int* version);
// Applies every migration newer than the database's, in one transaction
// under an advisory lock; `from` and `to` tell what was there and what is
// now. WrongSchema when the database is newer than this program or not
// UTF-8.
LineError MigrateSchema(Database* db, int* from, int* to);

// Sets the session up for shipping: its temporary table for rows that may
// be in the table already, and how long a statement waits for a row
// another session holds (ShippingLockTimeout).
LineError PrepareShipping(Database* db);
// The wait, in the server's words, after which a statement that waits for
// a row another session holds gives up and its round is tried again alone:
// another zepran-ship that commits in an order of its own may be waiting
// for this one, where the server cannot see it.
constexpr const char* ShippingLockTimeout = "10s";

// The positions this machine has shipped, by file.
using ShippedPositions = std::map<FileIdentity, ShippedPosition>;
LineError LoadPositions(Database* db, ShippedPositions* positions);

// A constant statement; its result in `out` when wanted.
LineError Exec(Database* db, const char* sql, PgResult* out = nullptr);
// A statement that failed, as Exec says it; RefusedValue for a value the
// server cannot take in a row (data exception, a limit), as against a
// problem of the database as a whole; `waited` (when given) set when it
// gave up waiting for a row another session holds, or was chosen to end a
// deadlock; `duplicate` (when given) set when a row's key was in the table.
LineError RowFailure(Database* db, const PGresult* r, bool* waited = nullptr, bool* duplicate = nullptr);
// A statement with text parameters; `binary` marks the one parameter, if
// any, sent as raw bytes.
LineError ExecParams(Database* db, const char* sql, const std::vector<std::string>& params,
                     PgResult* out = nullptr, int binary = -1);
// Ends the transaction under way, if any, without keeping it.
void Rollback(Database* db);
// A bigint as the table holds a device or inode number (the same bits).
std::string BigintText(uint64_t n);
