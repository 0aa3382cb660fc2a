// The line's database as both line tools reach it, through libpq: a
// connection string as it may be shown (never its password), a connection
// opened for one of the programs, and the version of the schema it holds.
#pragma once
#include <libpq-fe.h>

#include <memory>
#include <string>

#include "linebase/line_error.h"

// The connection string as it may be shown: every setting it makes, each
// secret (password, sslpassword) as ********; or a note that it cannot be
// read (never its text, which may hold a password).
std::string ShownConnection(const std::string& conninfo);

// True when libpq can read the connection string (its settings, not
// whether they reach a server).
bool IsReadableConnection(const std::string& conninfo);

// Connects with libpq's rules (connection string or URI, service file,
// password file, PG* environment), `program` as the application's name and
// UTF-8 on the wire, into `conn`. Unreachable when it cannot; a string libpq
// cannot read is refused before connecting (Usage), since libpq's message
// about it quotes the text.
LineError OpenConnection(const std::string& conninfo, const char* program, PGconn** conn);

// A message of libpq's or the server's on one line: each line end (with
// the tab libpq indents a hint by) one space, none at the end.
std::string OneLine(const char* text);

// A statement's result, cleared when it goes.
struct PgResultClear {
    void operator()(PGresult* r) const { PQclear(r); }
};
using PgResult = std::unique_ptr<PGresult, PgResultClear>;

// A statement that failed: Refused with the server's message about `r` (or
// libpq's about the connection when there is none), on one line; or
// Unreachable when the connection is gone.
LineError StatementFailure(PGconn* conn, const PGresult* r);

// The schema's version noted in zepran.schema_version: 0 when the database
// has none yet. A statement's failure when it cannot be read.
LineError ReadSchemaVersion(PGconn* conn, int* version);
