// The database through libpq.
#include "ship/database.h"

#include <cstring>
#include <vector>

#include "linedb/migrations.h"
#include "ship/record_line.h"

namespace {
// One key for the advisory lock that keeps two --init-db runs apart.
constexpr const char* SchemaLockKey = "7210411725093001";

// A row's statement that failed: RefusedValue for a value the server cannot
// take in a row (data exception, a limit), as against a problem of the
// database as a whole.
LineError RowFailure(Database* db, const PGresult* r) {
    LineError e = StatementFailure(db->Conn, r);
    const char* state = r ? PQresultErrorField(r, PG_DIAG_SQLSTATE) : nullptr;
    if (e.Kind == LineErrorKind::Refused && state &&
        (std::strncmp(state, "22", 2) == 0 || std::strncmp(state, "54", 2) == 0))
        e.Kind = LineErrorKind::RefusedValue;
    return e;
}

LineError Exec(Database* db, const char* sql, PgResult* out = nullptr) {
    PgResult r(PQexec(db->Conn, sql));
    const ExecStatusType status = PQresultStatus(r.get());
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) return StatementFailure(db->Conn, r.get());
    if (out) *out = std::move(r);
    return {};
}

// A statement with text parameters (a null pointer is SQL null); `binary`
// marks the one parameter, if any, sent as raw bytes.
LineError ExecParams(Database* db, const char* sql, const std::vector<std::string>& params, PgResult* out = nullptr,
                     int binary = -1) {
    std::vector<const char*> values;
    std::vector<int> lengths, formats;
    for (size_t i = 0; i < params.size(); ++i) {
        values.push_back(params[i].data());
        lengths.push_back(int(params[i].size()));
        formats.push_back(int(i) == binary ? 1 : 0);
    }
    PgResult r(PQexecParams(db->Conn, sql, int(params.size()), nullptr, values.data(), lengths.data(), formats.data(), 0));
    const ExecStatusType status = PQresultStatus(r.get());
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) return StatementFailure(db->Conn, r.get());
    if (out) *out = std::move(r);
    return {};
}

void Rollback(Database* db) {
    if (PQstatus(db->Conn) == CONNECTION_OK) PQclear(PQexec(db->Conn, "ROLLBACK"));
}

std::string Id(uint64_t n) { return std::to_string(int64_t(n)); }  // bigint keeps the bits

// The COPY rows into the temporary table; RefusedValue for a value the
// server could not take.
LineError CopyRows(Database* db, std::string_view rows) {
    PgResult start(PQexec(db->Conn, "COPY ship_incoming FROM STDIN"));
    if (PQresultStatus(start.get()) != PGRES_COPY_IN) return StatementFailure(db->Conn, start.get());
    if (PQputCopyData(db->Conn, rows.data(), int(rows.size())) != 1 || PQputCopyEnd(db->Conn, nullptr) != 1)
        return StatementFailure(db->Conn, nullptr);
    LineError result;
    while (PGresult* r = PQgetResult(db->Conn)) {
        if (PQresultStatus(r) != PGRES_COMMAND_OK && !result) result = RowFailure(db, r);
        PQclear(r);
    }
    return result;
}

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

// Moves the temporary table's rows into the attempt table; RefusedValue for
// a value the server could not take.
LineError InsertRows(Database* db, const TrackedFile& file, int64_t* added) {
    PgResult r;
    const std::vector<const char*> values = {db->Shipper.c_str(), file.Path.c_str()};
    r.reset(PQexecParams(db->Conn, InsertSql().c_str(), 2, nullptr, values.data(), nullptr, nullptr, 0));
    if (PQresultStatus(r.get()) != PGRES_COMMAND_OK) return RowFailure(db, r.get());
    *added += std::atoll(PQcmdTuples(r.get()));
    return {};
}

LineError InsertAside(Database* db, const TrackedFile& file, const AsideLine& aside) {
    const BatchLine& l = *aside.Line;
    return ExecParams(db,
                      "INSERT INTO zepran.malformed_line (shipper, device, inode, source_path, source_offset, "
                      "source_line, line_sha256, line, line_length, reason) "
                      "VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10) ON CONFLICT DO NOTHING",
                      {db->Shipper, Id(file.Id.Device), Id(file.Id.Inode), file.Path, std::to_string(l.Offset),
                       std::to_string(l.Number), Sha256Hex(l.Text), std::string(l.Text), std::to_string(l.Length),
                       aside.Reason},
                      nullptr, 7);
}

LineError StorePosition(Database* db, const TrackedFile& file, const ShippedPosition& at) {
    return ExecParams(db,
                      "INSERT INTO zepran.ship_position (shipper, device, inode, path, position, lines, anchor, updated) "
                      "VALUES ($1, $2, $3, $4, $5, $6, $7, now()) ON CONFLICT (shipper, device, inode) DO UPDATE SET "
                      "path = EXCLUDED.path, position = EXCLUDED.position, lines = EXCLUDED.lines, "
                      "anchor = EXCLUDED.anchor, updated = now()",
                      {db->Shipper, Id(file.Id.Device), Id(file.Id.Inode), file.Path, std::to_string(at.Position),
                       std::to_string(at.Lines), at.Anchor});
}

// The rows one by one, each under a savepoint, for a batch the server
// refused as a whole: a row it refuses is kept aside with its message.
LineError ShipRowByRow(Database* db, const TrackedFile& file, PreparedBatch* p, ShipCounts* counts) {
    size_t start = 0;
    for (size_t i = 0; i < p->RowEnds.size(); ++i) {
        const std::string_view row = std::string_view(p->Rows).substr(start, p->RowEnds[i] - start);
        start = p->RowEnds[i];
        LineError e = Exec(db, "SAVEPOINT one_row");
        if (e) return e;
        int64_t added = 0;
        e = CopyRows(db, row);
        if (!e) e = InsertRows(db, file, &added);
        if (e.Kind == LineErrorKind::RefusedValue) {
            p->Aside.push_back({p->RowLines[i], InContext("the database refused it", e).Text()});
            e = Exec(db, "ROLLBACK TO SAVEPOINT one_row");
        } else if (!e) {
            counts->Added += added;
            counts->Present += 1 - added;
            e = Exec(db, "RELEASE SAVEPOINT one_row; DELETE FROM ship_incoming");
        }
        if (e) return e;
    }
    return {};
}
}  // namespace

LineError OpenDatabase(const std::string& conninfo, Database* db) {
    CloseDatabase(db);
    return OpenConnection(conninfo, "zepran-ship", &db->Conn);
}

void CloseDatabase(Database* db) {
    if (db->Conn) PQfinish(db->Conn);
    db->Conn = nullptr;
}

LineError SchemaVersionOf(Database* db, int* version) { return ReadSchemaVersion(db->Conn, version); }

LineError MigrateSchema(Database* db, int* from, int* to) {
    PgResult r;
    // Quiet about what is there already (CREATE ... IF NOT EXISTS says so
    // as a notice): a run that finds the schema current says just that.
    LineError e = Exec(db, "BEGIN; SET LOCAL client_min_messages = warning");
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
    if (!e && *from > NewestSchemaVersion())
        e = {.Kind = LineErrorKind::WrongSchema,
             .Message = "the database's schema is version " + std::to_string(*from) +
                        ", newer than this zepran-ship's (" + std::to_string(NewestSchemaVersion()) + ")"};
    for (int i = 0; !e && i < MigrationCount; ++i) {
        if (Migrations[i].Version <= *from) continue;
        e = Exec(db, Migrations[i].Sql);
        if (e) {
            e = InContext("migration " + std::to_string(Migrations[i].Version), std::move(e));
            break;
        }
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

LineError PrepareShipping(Database* db) {
    // Room for a whole batch in the session's own buffers (set before the
    // session first touches a temporary table), so that it is not written out.
    std::string sql = "SET temp_buffers = '64MB'; CREATE TEMPORARY TABLE IF NOT EXISTS ship_incoming (";
    for (int i = 0; i < AttemptColumnCount; ++i)
        sql += std::string(AttemptColumnAt(i).Name) + " " + AttemptColumnAt(i).Type + ", ";
    sql += "line text NOT NULL, source_offset bigint NOT NULL, source_line bigint NOT NULL) ON COMMIT DELETE ROWS";
    return Exec(db, sql.c_str());
}

LineError LoadPosition(Database* db, FileIdentity id, bool* found, ShippedPosition* shipped) {
    PgResult r;
    LineError e = ExecParams(db,
                             "SELECT position, lines, anchor FROM zepran.ship_position "
                             "WHERE shipper = $1 AND device = $2 AND inode = $3",
                             {db->Shipper, Id(id.Device), Id(id.Inode)}, &r);
    if (e) return e;
    *found = PQntuples(r.get()) == 1;
    if (*found) {
        shipped->Position = std::atoll(PQgetvalue(r.get(), 0, 0));
        shipped->Lines = std::atoll(PQgetvalue(r.get(), 0, 1));
        shipped->Anchor = PQgetvalue(r.get(), 0, 2);
    }
    return {};
}

void PrepareBatch(PreparedBatch* p) {
    for (const BatchLine& line : p->Lines.Lines) {
        if (line.Length > int64_t(MaxShippedLine)) {
            p->Aside.push_back({&line, LongLineWhy()});
        } else if (LineError e = AppendAttemptRow(line.Text, {line.Offset, line.Number}, &p->Rows)) {
            p->Aside.push_back({&line, e.Text()});
        } else {
            p->RowEnds.push_back(p->Rows.size());
            p->RowLines.push_back(&line);
        }
    }
}

namespace {
// The parts in one transaction, each part's rows by one COPY and one INSERT
// (or, with `rowByRow`, one by one); RefusedValue when a value spoiled a COPY.
LineError TryParts(Database* db, std::vector<ShipPart>* parts, bool rowByRow) {
    LineError e = Exec(db, "BEGIN");
    for (size_t k = 0; !e && k < parts->size(); ++k) {
        ShipPart& part = (*parts)[k];
        PreparedBatch& p = *part.Batch;
        part.Counts = {};
        if (rowByRow) {
            e = ShipRowByRow(db, *part.File, &p, &part.Counts);
        } else if (!p.Rows.empty()) {
            e = CopyRows(db, p.Rows);
            if (!e) e = InsertRows(db, *part.File, &part.Counts.Added);
            part.Counts.Present = int64_t(p.RowEnds.size()) - part.Counts.Added;
            // The next part's rows go into the temporary table alone.
            if (!e && k + 1 < parts->size()) e = Exec(db, "DELETE FROM ship_incoming");
        }
        for (size_t i = 0; !e && i < p.Aside.size(); ++i) e = InsertAside(db, *part.File, p.Aside[i]);
        if (!e) e = StorePosition(db, *part.File, p.Lines.After);
    }
    // Delivered at the commit, never for a batch rolled back: a board's wake-up.
    if (!e) e = Exec(db, ("NOTIFY " + std::string(ChangeChannel)).c_str());
    if (!e) e = Exec(db, "COMMIT");
    if (e) Rollback(db);
    return e;
}
}  // namespace

LineError ShipParts(Database* db, std::vector<ShipPart>* parts) {
    LineError e = TryParts(db, parts, false);
    // One value spoils a whole COPY: then the rows go one by one.
    if (e.Kind == LineErrorKind::RefusedValue) e = TryParts(db, parts, true);
    if (e) return e;
    for (ShipPart& part : *parts) {
        part.Counts.Aside = int64_t(part.Batch->Aside.size());
        for (const AsideLine& a : part.Batch->Aside) part.Counts.AsideLines.emplace_back(a.Line->Number, a.Reason);
    }
    return {};
}
