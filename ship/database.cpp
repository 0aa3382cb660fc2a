// The database through libpq.
#include "ship/database.h"

#include <cstring>
#include <vector>

#include "linedb/migrations.h"
#include "ship/record_line.h"

namespace {
// One key for the advisory lock that keeps two --init-db runs apart.
constexpr const char* SchemaLockKey = "7210411725093001";

// What a failed call means: the connection gone, or a statement refused.
DbResult Failure(Database* db, const PGresult* r, std::string* error) {
    *error = StatementError(db->Conn, r);
    // The connection's state decides, not the statement's: Lost means a new connection is needed,
    // Failed that this one still answers.
    return PQstatus(db->Conn) == CONNECTION_OK ? DbResult::Failed : DbResult::Lost;
}

// A value the server cannot take in a row (data exception, a limit), as
// against a problem of the database as a whole.
bool RefusedValue(const PGresult* r) {
    // The first two characters of an SQLSTATE are its class, so 22021 and 22P02 both match "22". A
    // missing result or state counts as not refused, which keeps a broken connection from starting
    // the row-by-row pass.
    const char* state = r ? PQresultErrorField(r, PG_DIAG_SQLSTATE) : nullptr;
    return state && (std::strncmp(state, "22", 2) == 0 || std::strncmp(state, "54", 2) == 0);
}

// PQexec accepts several statements separated by semicolons and returns the last result, or the
// first error. Both success codes are accepted, so the call fits commands and queries alike; *out
// is replaced on success alone.
DbResult Exec(Database* db, const char* sql, std::string* error, PgResult* out = nullptr) {
    PgResult r(PQexec(db->Conn, sql));
    const ExecStatusType status = PQresultStatus(r.get());
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) return Failure(db, r.get(), error);
    if (out) *out = std::move(r);
    return DbResult::Done;
}

// A statement with text parameters (a null pointer is SQL null); `binary`
// marks the one parameter, if any, sent as raw bytes.
DbResult ExecParams(Database* db, const char* sql, const std::vector<std::string>& params, std::string* error,
                    PgResult* out = nullptr, int binary = -1) {
    // These arrays point into params, which therefore has to outlive the call. libpq ignores the
    // length of a text parameter and reads it up to its NUL; the binary one goes by its length and
    // may contain NUL bytes.
    std::vector<const char*> values;
    std::vector<int> lengths, formats;
    for (size_t i = 0; i < params.size(); ++i) {
        values.push_back(params[i].data());
        lengths.push_back(int(params[i].size()));
        formats.push_back(int(i) == binary ? 1 : 0);
    }
    PgResult r(PQexecParams(db->Conn, sql, int(params.size()), nullptr, values.data(), lengths.data(), formats.data(), 0));
    const ExecStatusType status = PQresultStatus(r.get());
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) return Failure(db, r.get(), error);
    if (out) *out = std::move(r);
    return DbResult::Done;
}

// On a lost connection there is nothing to send: the server drops the open transaction itself.
void Rollback(Database* db) {
    if (PQstatus(db->Conn) == CONNECTION_OK) PQclear(PQexec(db->Conn, "ROLLBACK"));
}

// A device or inode number of 2^63 or more comes out negative, the largest one as -1. Storing and
// looking up both go through here, so they still match.
std::string Id(uint64_t n) { return std::to_string(int64_t(n)); }  // bigint keeps the bits

// The COPY rows into the temporary table; `refused` tells a value the server
// could not take.
DbResult CopyRows(Database* db, std::string_view rows, bool* refused, std::string* error) {
    *refused = false;
    PgResult start(PQexec(db->Conn, "COPY ship_incoming FROM STDIN"));
    if (PQresultStatus(start.get()) != PGRES_COPY_IN) return Failure(db, start.get(), error);
    // A null second argument to PQputCopyEnd ends the data normally; a text there would make the
    // server abort the COPY. When sending fails there is no result to ask, so the message comes
    // from the connection.
    if (PQputCopyData(db->Conn, rows.data(), int(rows.size())) != 1 || PQputCopyEnd(db->Conn, nullptr) != 1)
        return Failure(db, nullptr, error);
    DbResult result = DbResult::Done;
    // libpq takes no new command until PQgetResult has returned null, so the loop drains the
    // results even after an error. The first error is the one kept.
    while (PGresult* r = PQgetResult(db->Conn)) {
        if (PQresultStatus(r) != PGRES_COMMAND_OK && result == DbResult::Done) {
            result = Failure(db, r, error);
            *refused = RefusedValue(r);
        }
        PQclear(r);
    }
    return result;
}

// Built once from the attempt columns, which appear in the same order in the INSERT and the
// SELECT. A record_id already stored is skipped, so shipping the same rows twice adds nothing. The
// cast of line to jsonb can refuse a row that COPY had accepted.
const std::string& InsertSql() {
    static const std::string sql = [] {
        std::string columns;
        for (int i = 0; i < AttemptColumnCount; ++i) columns += std::string(AttemptColumnAt(i).Name) + ", ";
        return "INSERT INTO zepran.attempt (" + columns +
               "line, doc, shipper, source_path, source_offset, source_line) SELECT " + columns +
               "line, line::jsonb, $1, $2, source_offset, source_line FROM ship_incoming "
               "ON CONFLICT (record_id) DO NOTHING";
    }();
    return sql;
}

// Moves the temporary table's rows into the attempt table.
DbResult InsertRows(Database* db, const TrackedFile& file, int64_t* added, bool* refused, std::string* error) {
    PgResult r;
    // $1 and $2 of InsertSql, in that order. PQcmdTuples below counts the rows really inserted,
    // without those skipped as present, and the sum is added to *added, so the caller has to start
    // it at 0.
    const std::vector<const char*> values = {db->Shipper.c_str(), file.Path.c_str()};
    r.reset(PQexecParams(db->Conn, InsertSql().c_str(), 2, nullptr, values.data(), nullptr, nullptr, 0));
    if (PQresultStatus(r.get()) != PGRES_COMMAND_OK) {
        *refused = RefusedValue(r.get());
        return Failure(db, r.get(), error);
    }
    *added += std::atoll(PQcmdTuples(r.get()));
    return DbResult::Done;
}

// The 7 at the end is the index from 0 of the line's text, $8, which goes as raw bytes because a
// malformed line may hold anything. A conflict is passed over, so a line met again doesn't fail
// the transaction.
DbResult InsertAside(Database* db, const TrackedFile& file, const AsideLine& aside, std::string* error) {
    const BatchLine& l = *aside.Line;
    return ExecParams(db,
                      "INSERT INTO zepran.malformed_line (shipper, device, inode, source_path, source_offset, "
                      "source_line, line_sha256, line, line_length, reason) "
                      "VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10) ON CONFLICT DO NOTHING",
                      {db->Shipper, Id(file.Id.Device), Id(file.Id.Inode), file.Path, std::to_string(l.Offset),
                       std::to_string(l.Number), Sha256Hex(l.Text), std::string(l.Text), std::to_string(l.Length),
                       aside.Reason},
                      error, nullptr, 7);
}

// One row per shipper, device and inode. The path is no part of the key, so a renamed file keeps
// its position and has its path updated.
DbResult StorePosition(Database* db, const TrackedFile& file, const ShippedPosition& at, std::string* error) {
    return ExecParams(db,
                      "INSERT INTO zepran.ship_position (shipper, device, inode, path, position, lines, anchor, updated) "
                      "VALUES ($1, $2, $3, $4, $5, $6, $7, now()) ON CONFLICT (shipper, device, inode) DO UPDATE SET "
                      "path = EXCLUDED.path, position = EXCLUDED.position, lines = EXCLUDED.lines, "
                      "anchor = EXCLUDED.anchor, updated = now()",
                      {db->Shipper, Id(file.Id.Device), Id(file.Id.Inode), file.Path, std::to_string(at.Position),
                       std::to_string(at.Lines), at.Anchor},
                      error);
}

// The rows one by one, each under a savepoint, for a batch the server
// refused as a whole: a row it refuses is kept aside with its message.
DbResult ShipRowByRow(Database* db, const TrackedFile& file, PreparedBatch* p, ShipCounts* counts,
                      std::string* error) {
    // RowEnds holds the end of each row within Rows: with ends 40 and 95, the second row is bytes
    // 40 to 94.
    size_t start = 0;
    for (size_t i = 0; i < p->RowEnds.size(); ++i) {
        const std::string_view row = std::string_view(p->Rows).substr(start, p->RowEnds[i] - start);
        start = p->RowEnds[i];
        // After an error PostgreSQL refuses all further statements of the transaction; the
        // savepoint limits that to one row.
        DbResult r = Exec(db, "SAVEPOINT one_row", error);
        if (r != DbResult::Done) return r;
        bool refused = false;
        int64_t added = 0;
        r = CopyRows(db, row, &refused, error);
        if (r == DbResult::Done) r = InsertRows(db, file, &added, &refused, error);
        // Only a refused value sends a row aside. A lost connection or another failure ends the
        // whole pass.
        if (r == DbResult::Failed && refused) {
            // The message is copied before the next statement, which may overwrite *error.
            // TryParts stores the new entry once all rows are through.
            p->Aside.push_back({p->RowLines[i], "the database refused it: " + *error});
            r = Exec(db, "ROLLBACK TO SAVEPOINT one_row", error);
        } else if (r == DbResult::Done) {
            counts->Added += added;
            // One row was sent, so added is 1 or 0, and 0 means its record_id was there already.
            counts->Present += 1 - added;
            // The temporary table has to be emptied here, or the next INSERT would select this row
            // again. After a refusal the rollback to the savepoint has done that.
            r = Exec(db, "RELEASE SAVEPOINT one_row; DELETE FROM ship_incoming", error);
        }
        if (r != DbResult::Done) return r;
    }
    return DbResult::Done;
}
}  // namespace

DbResult OpenDatabase(const std::string& conninfo, Database* db, std::string* error) {
    // Closing first lets the same Database be opened again without leaking its old connection.
    CloseDatabase(db);
    db->Conn = OpenConnection(conninfo, "zepran-ship", error);
    return db->Conn ? DbResult::Done : DbResult::Lost;
}

void CloseDatabase(Database* db) {
    if (db->Conn) PQfinish(db->Conn);
    // The null pointer makes a second close do nothing.
    db->Conn = nullptr;
}

DbResult SchemaVersionOf(Database* db, int* version, std::string* error) {
    if (ReadSchemaVersion(db->Conn, version, error)) return DbResult::Done;
    return PQstatus(db->Conn) == CONNECTION_OK ? DbResult::Failed : DbResult::Lost;
}

// Everything runs in one transaction, so a failed migration leaves the schema as it was. The
// advisory lock makes a second run wait, and ends with the transaction; by then the second run
// sees the new version.
DbResult MigrateSchema(Database* db, int* from, int* to, std::string* error) {
    PgResult r;
    DbResult result = Exec(db, "BEGIN", error);
    if (result == DbResult::Done)
        result = ExecParams(db, "SELECT pg_advisory_xact_lock($1::bigint)", {SchemaLockKey}, error);
    // Checked before anything is created, so a database of another encoding is left untouched.
    if (result == DbResult::Done) result = Exec(db, "SHOW server_encoding", error, &r);
    if (result == DbResult::Done && std::strcmp(PQgetvalue(r.get(), 0, 0), "UTF8") != 0) {
        *error = std::string("the database's encoding is ") + PQgetvalue(r.get(), 0, 0) +
                 "; zepran-ship needs a UTF8 database (createdb --encoding=UTF8)";
        result = DbResult::Failed;
    }
    // The version table has to exist before SchemaVersionOf reads it, also in a new database.
    if (result == DbResult::Done)
        result = Exec(db,
                      "CREATE SCHEMA IF NOT EXISTS zepran; "
                      "CREATE TABLE IF NOT EXISTS zepran.schema_version (version integer PRIMARY KEY, "
                      "summary text NOT NULL, applied timestamptz NOT NULL DEFAULT now())",
                      error);
    if (result == DbResult::Done) result = SchemaVersionOf(db, from, error);
    // A schema newer than the program knows is refused, not taken as up to date.
    if (result == DbResult::Done && *from > NewestSchemaVersion()) {
        *error = "the database's schema is version " + std::to_string(*from) + ", newer than this zepran-ship's (" +
                 std::to_string(NewestSchemaVersion()) + ")";
        result = DbResult::Failed;
    }
    // Migrations run in table order, so the table must be sorted by version. With *from at 2,
    // those of version 1 and 2 are passed over; *from doesn't change as later ones are applied.
    for (int i = 0; result == DbResult::Done && i < MigrationCount; ++i) {
        if (Migrations[i].Version <= *from) continue;
        result = Exec(db, Migrations[i].Sql, error);
        if (result != DbResult::Done) {
            *error = "migration " + std::to_string(Migrations[i].Version) + ": " + *error;
            break;
        }
        result = ExecParams(db, "INSERT INTO zepran.schema_version (version, summary) VALUES ($1, $2)",
                            {std::to_string(Migrations[i].Version), Migrations[i].Summary}, error);
    }
    if (result == DbResult::Done) result = Exec(db, "COMMIT", error);
    if (result != DbResult::Done) {
        // Also gives back the advisory lock, so a waiting run can go on.
        Rollback(db);
        return result;
    }
    *to = NewestSchemaVersion() > *from ? NewestSchemaVersion() : *from;
    return DbResult::Done;
}

// Needed once per connection and before ShipParts, because a temporary table belongs to its
// session and is gone after a reconnect.
DbResult PrepareShipping(Database* db, std::string* error) {
    // Room for a whole batch in the session's own buffers (set before the
    // session first touches a temporary table), so that it is not written out.
    std::string sql = "SET temp_buffers = '64MB'; CREATE TEMPORARY TABLE IF NOT EXISTS ship_incoming (";
    // COPY names no columns, so this order, followed by line, source_offset and source_line, must
    // be the one in which the rows are written.
    for (int i = 0; i < AttemptColumnCount; ++i)
        sql += std::string(AttemptColumnAt(i).Name) + " " + AttemptColumnAt(i).Type + ", ";
    // Each commit empties the table, so the next batch doesn't ship these rows again.
    sql += "line text NOT NULL, source_offset bigint NOT NULL, source_line bigint NOT NULL) ON COMMIT DELETE ROWS";
    return Exec(db, sql.c_str(), error);
}

// No stored row is no error: the result is Done with *found false, and *shipped is left as it was.
DbResult LoadPosition(Database* db, FileIdentity id, bool* found, ShippedPosition* shipped, std::string* error) {
    PgResult r;
    const DbResult result = ExecParams(db,
                                       "SELECT position, lines, anchor FROM zepran.ship_position "
                                       "WHERE shipper = $1 AND device = $2 AND inode = $3",
                                       {db->Shipper, Id(id.Device), Id(id.Inode)}, error, &r);
    if (result != DbResult::Done) return result;
    *found = PQntuples(r.get()) == 1;
    if (*found) {
        shipped->Position = std::atoll(PQgetvalue(r.get(), 0, 0));
        shipped->Lines = std::atoll(PQgetvalue(r.get(), 0, 1));
        shipped->Anchor = PQgetvalue(r.get(), 0, 2);
    }
    return DbResult::Done;
}

// Aside and RowLines keep pointers into Lines.Lines, so that vector must not change or go away
// before the batch is shipped. RowEnds and RowLines grow together, one entry per accepted row.
// Nothing is cleared first, so a batch is prepared once.
void PrepareBatch(PreparedBatch* p) {
    for (const BatchLine& line : p->Lines.Lines) {
        std::string why;
        // Length is tested before the text is parsed, so an overlong line is set aside unread.
        if (line.Length > int64_t(MaxShippedLine)) {
            p->Aside.push_back({&line, LongLineWhy()});
        } else if (AppendAttemptRow(line.Text, {line.Offset, line.Number}, &p->Rows, &why)) {
            p->RowEnds.push_back(p->Rows.size());
            p->RowLines.push_back(&line);
        } else {
            p->Aside.push_back({&line, why});
        }
    }
}

namespace {
// The parts in one transaction, each part's rows by one COPY and one INSERT
// (or, with `rowByRow`, one by one); `refused` when a value spoiled a COPY.
DbResult TryParts(Database* db, std::vector<ShipPart>* parts, bool rowByRow, bool* refused, std::string* error) {
    // Covers all parts, so either each one is stored with its new position or none is.
    DbResult result = Exec(db, "BEGIN", error);
    for (size_t k = 0; result == DbResult::Done && k < parts->size(); ++k) {
        ShipPart& part = (*parts)[k];
        PreparedBatch& p = *part.Batch;
        part.Counts = {};
        if (rowByRow) {
            result = ShipRowByRow(db, *part.File, &p, &part.Counts, error);
        } else if (!p.Rows.empty()) {
            result = CopyRows(db, p.Rows, refused, error);
            if (result == DbResult::Done) result = InsertRows(db, *part.File, &part.Counts.Added, refused, error);
            part.Counts.Present = int64_t(p.RowEnds.size()) - part.Counts.Added;
            // The next part's rows go into the temporary table alone.
            if (result == DbResult::Done && k + 1 < parts->size()) result = Exec(db, "DELETE FROM ship_incoming", error);
        }
        // Comes after the rows, because ShipRowByRow may have added lines to Aside.
        for (size_t i = 0; result == DbResult::Done && i < p.Aside.size(); ++i)
            result = InsertAside(db, *part.File, p.Aside[i], error);
        // The position moves in the same transaction as the rows it covers. Committed apart, a
        // crash between the two could skip lines or send them again.
        if (result == DbResult::Done) result = StorePosition(db, *part.File, p.Lines.After, error);
    }
    if (result == DbResult::Done) result = Exec(db, "COMMIT", error);
    if (result != DbResult::Done) Rollback(db);
    return result;
}
}  // namespace

// A failed first pass has been rolled back in full, so the second one starts from the same
// database state and can send all parts again.
DbResult ShipParts(Database* db, std::vector<ShipPart>* parts, std::string* error) {
    bool refused = false;
    DbResult result = TryParts(db, parts, false, &refused, error);
    // One value spoils a whole COPY: then the rows go one by one.
    if (result == DbResult::Failed && refused) result = TryParts(db, parts, true, &refused, error);
    if (result != DbResult::Done) return result;
    // Filled in after the commit, when Aside is complete with the rows the database refused.
    for (ShipPart& part : *parts) {
        part.Counts.Aside = int64_t(part.Batch->Aside.size());
        for (const AsideLine& a : part.Batch->Aside) part.Counts.AsideLines.emplace_back(a.Line->Number, a.Reason);
    }
    return DbResult::Done;
}
