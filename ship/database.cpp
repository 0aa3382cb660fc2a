// The database through libpq: the connection, the schema and the session.
#include "ship/database.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include "linedb/migrations.h"
#include "ship/record_line.h"

namespace {
// One key for the advisory lock that keeps two --init-db runs apart.
constexpr const char* SchemaLockKey = "7210411725093001";
}  // namespace

// Refines what StatementFailure says by the server's SQLSTATE. Only a Refused error can become
// RefusedValue, so a lost connection keeps its kind. The two flags are set but never cleared here:
// the caller starts them at false.
LineError RowFailure(Database* db, const PGresult* r, bool* waited, bool* duplicate) {
    LineError e = StatementFailure(db->Conn, r);
    const char* state = r ? PQresultErrorField(r, PG_DIAG_SQLSTATE) : nullptr;
    // The first two characters of the state are its class: 22 is a data exception, 54 a program
    // limit exceeded.
    if (e.Kind == LineErrorKind::Refused && state &&
        (std::strncmp(state, "22", 2) == 0 || std::strncmp(state, "54", 2) == 0))
        e.Kind = LineErrorKind::RefusedValue;
    // lock_not_available (the lock timeout) and deadlock_detected.
    if (waited && state && (std::strcmp(state, "55P03") == 0 || std::strcmp(state, "40P01") == 0)) *waited = true;
    if (duplicate && state && std::strcmp(state, "23505") == 0) *duplicate = true;  // unique_violation
    return e;
}

// PQexec takes several statements parted by semicolons and gives the result of the last one, which
// the setup calls below rely on. On failure `out` is left as it was.
LineError Exec(Database* db, const char* sql, PgResult* out) {
    PgResult r(PQexec(db->Conn, sql));
    const ExecStatusType status = PQresultStatus(r.get());
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) return StatementFailure(db->Conn, r.get());
    if (out) *out = std::move(r);
    return {};
}

// A null pointer is SQL null.
LineError ExecParams(Database* db, const char* sql, const std::vector<std::string>& params, PgResult* out,
                     int binary) {
    // These arrays point into `params`, so nothing is copied and the strings must stay unchanged
    // until the call returns.
    std::vector<const char*> values;
    std::vector<int> lengths, formats;
    for (size_t i = 0; i < params.size(); ++i) {
        values.push_back(params[i].data());
        lengths.push_back(int(params[i].size()));
        // libpq uses the length only for a binary parameter. A text one is read up to its
        // terminating null.
        formats.push_back(int(i) == binary ? 1 : 0);
    }
    // No parameter types are given, so the server infers them or takes them from a cast in the
    // statement. Unlike Exec, this call allows just one statement. The last 0 asks for results as
    // text.
    PgResult r(PQexecParams(db->Conn, sql, int(params.size()), nullptr, values.data(), lengths.data(), formats.data(), 0));
    const ExecStatusType status = PQresultStatus(r.get());
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) return StatementFailure(db->Conn, r.get());
    if (out) *out = std::move(r);
    return {};
}

void Rollback(Database* db) {
    // Outside a transaction the server answers ROLLBACK with a mere warning, so an error path can
    // call this without knowing how far it got.
    if (PQstatus(db->Conn) == CONNECTION_OK) PQclear(PQexec(db->Conn, "ROLLBACK"));
}

// The largest uint64_t becomes "-1"; LoadPositions casts it back to the same number.
std::string BigintText(uint64_t n) { return std::to_string(int64_t(n)); }  // bigint keeps the bits

LineError OpenDatabase(const std::string& conninfo, Database* db) {
    // Closing first lets a caller reconnect with the same Database without leaking the old
    // connection.
    CloseDatabase(db);
    return OpenConnection(conninfo, "zepran-ship", &db->Conn);
}

void CloseDatabase(Database* db) {
    if (db->Conn) PQfinish(db->Conn);
    // The null pointer makes a second close do nothing.
    db->Conn = nullptr;
}

LineError SchemaVersionOf(Database* db, int* version) { return ReadSchemaVersion(db->Conn, version); }

// Every step runs only while `e` holds no error, so the first failure falls through to the
// rollback at the end. `to` is written only after the commit.
LineError MigrateSchema(Database* db, int* from, int* to) {
    PgResult r;
    // Quiet about what is there already (CREATE ... IF NOT EXISTS says so
    // as a notice): a run that finds the schema current says just that.
    LineError e = Exec(db, "BEGIN; SET LOCAL client_min_messages = warning");
    // The lock comes before the version is read: a second run waits here until the first has ended
    // its transaction, then sees the migrations already noted. The server releases it at commit or
    // rollback.
    if (!e) e = ExecParams(db, "SELECT pg_advisory_xact_lock($1::bigint)", {SchemaLockKey});
    if (!e) e = Exec(db, "SHOW server_encoding", &r);
    if (!e && std::strcmp(PQgetvalue(r.get(), 0, 0), "UTF8") != 0)
        e = {.Kind = LineErrorKind::WrongSchema,
             .Message = std::string("the database's encoding is ") + PQgetvalue(r.get(), 0, 0) +
                        "; zepran-ship needs a UTF8 database",
             .Hint = "createdb --encoding=UTF8"};
    if (!e)
        e = Exec(db,
                 "CREATE SCHEMA IF NOT EXISTS zepran; "
                 "CREATE TABLE IF NOT EXISTS zepran.schema_version (version integer PRIMARY KEY, "
                 "summary text NOT NULL, applied timestamptz NOT NULL DEFAULT now())");
    if (!e) e = SchemaVersionOf(db, from);
    // The error leads to the rollback, so a newer database is left as it was found.
    if (!e && *from > NewestSchemaVersion())
        e = {.Kind = LineErrorKind::WrongSchema,
             .Message = "the database's schema is version " + std::to_string(*from) +
                        ", newer than this zepran-ship's (" + std::to_string(NewestSchemaVersion()) + ")"};
    for (int i = 0; !e && i < MigrationCount; ++i) {
        // With the database at version 2 and migrations 1 to 4, only 3 and 4 run. The loop goes in
        // table order, so the table must list versions in ascending order.
        if (Migrations[i].Version <= *from) continue;
        e = Exec(db, Migrations[i].Sql);
        if (e) {
            e = InContext("migration " + std::to_string(Migrations[i].Version), std::move(e));
            break;
        }
        // Noted in the same transaction as the migration itself, so the version and the schema
        // cannot disagree after a failure.
        e = ExecParams(db, "INSERT INTO zepran.schema_version (version, summary) VALUES ($1, $2)",
                       {std::to_string(Migrations[i].Version), Migrations[i].Summary});
    }
    if (!e) e = Exec(db, "COMMIT");
    if (e) {
        Rollback(db);
        return e;
    }
    *to = NewestSchemaVersion() > *from ? NewestSchemaVersion() : *from;
    return {};
}

// The settings and temporary tables belong to the session, so each new connection needs this call
// before it ships.
LineError PrepareShipping(Database* db) {
    // Room for a whole batch in the session's own buffers (set before the
    // session first touches a temporary table), so that it is not written out.
    std::string sql = std::string("SET temp_buffers = '64MB'; SET lock_timeout = '") + ShippingLockTimeout + "'";
    for (int k = 0; k < RowTableCount; ++k) {
        const RowTable t = RowTable(k);
        // Each incoming table has its target's columns plus the record's line and where it came
        // from. ON COMMIT DELETE ROWS empties it for the next transaction.
        sql += std::string("; CREATE TEMPORARY TABLE IF NOT EXISTS ") + IncomingOf(t) + " (";
        for (int i = 0; i < ColumnCountOf(t); ++i)
            sql += std::string(ColumnAt(t, i).Name) + " " + ColumnAt(t, i).Type + ", ";
        sql += "line text NOT NULL, shipper text NOT NULL, source_path text NOT NULL, "
               "source_offset bigint NOT NULL, source_line bigint NOT NULL) ON COMMIT DELETE ROWS";
    }
    return Exec(db, sql.c_str());
}

LineError LoadPositions(Database* db, ShippedPositions* positions) {
    PgResult r;
    LineError e = ExecParams(db,
                             "SELECT device, inode, position, lines, anchor FROM zepran.ship_position "
                             "WHERE shipper = $1",
                             {db->Shipper}, &r);
    if (e) return e;
    // Cleared only once the query has succeeded, so a failed load keeps the positions the caller
    // had.
    positions->clear();
    for (int i = 0; i < PQntuples(r.get()); ++i) {
        const FileIdentity id{uint64_t(std::strtoll(PQgetvalue(r.get(), i, 0), nullptr, 10)),
                              uint64_t(std::strtoll(PQgetvalue(r.get(), i, 1), nullptr, 10))};
        (*positions)[id] = {std::atoll(PQgetvalue(r.get(), i, 2)), std::atoll(PQgetvalue(r.get(), i, 3)),
                            PQgetvalue(r.get(), i, 4)};
    }
    return {};
}
