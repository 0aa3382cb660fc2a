// A transaction of record lines: staged, then committed with the positions.
#include "ship/ship_batch.h"

#include <cstdlib>
#include <string>
#include <string_view>

#include "linedb/migrations.h"
#include "ship/record_line.h"

namespace {
// The COPY rows into the temporary table, or with `sql` another; RefusedValue
// for a value the server could not take, `duplicate` set for a key the
// table has.
LineError CopyRows(Database* db, std::string_view rows, bool* waited, bool* duplicate = nullptr,
                   const char* sql = "COPY ship_incoming FROM STDIN") {
    PgResult start(PQexec(db->Conn, sql));
    if (PQresultStatus(start.get()) != PGRES_COPY_IN) return StatementFailure(db->Conn, start.get());
    if (PQputCopyData(db->Conn, rows.data(), int(rows.size())) != 1 || PQputCopyEnd(db->Conn, nullptr) != 1)
        return StatementFailure(db->Conn, nullptr);
    LineError result;
    while (PGresult* r = PQgetResult(db->Conn)) {
        if (PQresultStatus(r) != PGRES_COMMAND_OK && !result) result = RowFailure(db, r, waited, duplicate);
        PQclear(r);
    }
    return result;
}

const std::string& DirectCopySql() {
    static const std::string sql = "COPY zepran.attempt_data (" + RowColumnList() + ") FROM STDIN";
    return sql;
}

const std::string& InsertSql() {
    static const std::string sql = "INSERT INTO zepran.attempt_data (" + RowColumnList() + ") SELECT " +
                                   RowColumnList() + " FROM ship_incoming ON CONFLICT (record_id) DO NOTHING";
    return sql;
}

// Moves the temporary table's rows into the attempt table; RefusedValue for
// a value the server could not take.
LineError InsertRows(Database* db, int64_t* added, bool* waited) {
    PgResult r(PQexec(db->Conn, InsertSql().c_str()));
    if (PQresultStatus(r.get()) != PGRES_COMMAND_OK) return RowFailure(db, r.get(), waited);
    *added = std::atoll(PQcmdTuples(r.get()));
    return {};
}

LineError InsertAside(Database* db, const TrackedFile& file, const AsideLine& aside) {
    const BatchLine& l = *aside.Line;
    return ExecParams(db,
                      "INSERT INTO zepran.malformed_line (shipper, device, inode, source_path, source_offset, "
                      "source_line, line_sha256, line, line_length, reason) "
                      "VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10) ON CONFLICT DO NOTHING",
                      {db->Shipper, BigintText(file.Id.Device), BigintText(file.Id.Inode), file.Path,
                       std::to_string(l.Offset), std::to_string(l.Number), Sha256Hex(l.Text), std::string(l.Text),
                       std::to_string(l.Length), aside.Reason},
                      nullptr, 7);
}

LineError StorePosition(Database* db, const TrackedFile& file, const ShippedPosition& at) {
    return ExecParams(db,
                      "INSERT INTO zepran.ship_position (shipper, device, inode, path, position, lines, anchor, updated) "
                      "VALUES ($1, $2, $3, $4, $5, $6, $7, now()) ON CONFLICT (shipper, device, inode) DO UPDATE SET "
                      "path = EXCLUDED.path, position = EXCLUDED.position, lines = EXCLUDED.lines, "
                      "anchor = EXCLUDED.anchor, updated = now()",
                      {db->Shipper, BigintText(file.Id.Device), BigintText(file.Id.Inode), file.Path,
                       std::to_string(at.Position), std::to_string(at.Lines), at.Anchor});
}

// One part's rows one by one, each under a savepoint, for rows the server
// refused as a whole: a row it refuses is kept aside with its message.
LineError StageRowByRow(Database* db, ShipPart* part, bool* waited) {
    PreparedBatch* p = part->Batch;
    size_t start = 0;
    for (size_t i = 0; i < p->RowEnds.size(); ++i) {
        const std::string_view row = std::string_view(p->Rows).substr(start, p->RowEnds[i] - start);
        start = p->RowEnds[i];
        LineError e = Exec(db, "SAVEPOINT one_row");
        if (e) return e;
        int64_t added = 0;
        e = CopyRows(db, row, waited);
        if (!e) e = InsertRows(db, &added, waited);
        if (e.Kind == LineErrorKind::RefusedValue) {
            p->Aside.push_back({p->RowLines[i], InContext("the database refused it", e).Text()});
            e = Exec(db, "ROLLBACK TO SAVEPOINT one_row");
        } else if (!e) {
            part->Counts.Added += added;
            part->Counts.Present += 1 - added;
            e = Exec(db, "RELEASE SAVEPOINT one_row; DELETE FROM ship_incoming");
        }
        if (e) return e;
    }
    return {};
}

// The parts in an open transaction: every part's rows by one COPY and one
// INSERT, or, with `rowByRow`, one by one; RefusedValue when a value
// spoiled the COPY.
LineError TryParts(Database* db, std::vector<ShipPart>* parts, bool rowByRow, bool* waited) {
    LineError e = Exec(db, "BEGIN");
    if (e) return e;
    std::string rows;  // one COPY for all, since the rows say where each came from
    size_t count = 0;
    for (ShipPart& part : *parts) {
        part.Counts = {};
        if (!rowByRow) {
            rows += part.Batch->Rows;
            count += part.Batch->RowEnds.size();
        }
    }
    if (rowByRow) {
        for (size_t k = 0; !e && k < parts->size(); ++k) e = StageRowByRow(db, &(*parts)[k], waited);
    } else if (count > 0) {
        // Straight into the table, as the rows are new but after a restart
        // or a file read again; a key the table has makes the COPY fail, and
        // then the rows go through the temporary table, new ones only.
        int64_t added = int64_t(count);
        bool duplicate = false;
        e = Exec(db, "SAVEPOINT direct");
        if (!e) e = CopyRows(db, rows, waited, &duplicate, DirectCopySql().c_str());
        if (duplicate) {
            e = Exec(db, "ROLLBACK TO SAVEPOINT direct");
            if (!e) e = CopyRows(db, rows, waited);
            if (!e) e = InsertRows(db, &added, waited);
        }
        // The server says how many rows were new in all: the parts share
        // them in their order, so that the run's totals are exact.
        for (ShipPart& part : *parts) {
            const int64_t n = int64_t(part.Batch->RowEnds.size());
            part.Counts.Added = added < n ? added : n;
            part.Counts.Present = n - part.Counts.Added;
            added -= part.Counts.Added;
        }
    }
    for (size_t k = 0; !e && k < parts->size(); ++k) {
        const ShipPart& part = (*parts)[k];
        for (size_t i = 0; !e && i < part.Batch->Aside.size(); ++i)
            e = InsertAside(db, *part.File, part.Batch->Aside[i]);
    }
    return e;
}
}  // namespace

void PrepareBatch(PreparedBatch* p, const std::string& origin) {
    for (const BatchLine& line : p->Lines.Lines) {
        if (line.Length > int64_t(MaxShippedLine)) {
            p->Aside.push_back({&line, LongLineWhy()});
        } else if (LineError e = AppendAttemptRow(line.Text, {line.Offset, line.Number}, origin, &p->Rows)) {
            p->Aside.push_back({&line, e.Text()});
        } else {
            p->RowEnds.push_back(p->Rows.size());
            p->RowLines.push_back(&line);
        }
    }
}

LineError StageParts(Database* db, std::vector<ShipPart>* parts, bool* waited) {
    *waited = false;
    LineError e = TryParts(db, parts, false, waited);
    // One value spoils a whole COPY: then the rows go one by one.
    if (e.Kind == LineErrorKind::RefusedValue) {
        Rollback(db);
        e = TryParts(db, parts, true, waited);
    }
    if (e) Rollback(db);
    return e;
}

LineError CommitParts(Database* db, std::vector<ShipPart>* parts) {
    LineError e;
    for (size_t k = 0; !e && k < parts->size(); ++k)
        e = StorePosition(db, *(*parts)[k].File, (*parts)[k].Batch->Lines.After);
    // Delivered at the commit, never for a batch rolled back: a board's wake-up.
    if (!e) e = Exec(db, ("NOTIFY " + std::string(ChangeChannel)).c_str());
    if (!e) e = Exec(db, "COMMIT");
    if (e) {
        Rollback(db);
        return e;
    }
    for (ShipPart& part : *parts) {
        part.Counts.Aside = int64_t(part.Batch->Aside.size());
        for (const AsideLine& a : part.Batch->Aside) part.Counts.AsideLines.emplace_back(a.Line->Number, a.Reason);
    }
    return {};
}
