// A transaction of record lines: staged, then committed with the positions.
#include "ship/ship_batch.h"

#include <array>
#include <cstdlib>
#include <string>
#include <string_view>

#include "linedb/migrations.h"

namespace {
// The COPY rows by `sql` (into a table or its temporary one); RefusedValue
// for a value the server could not take, `duplicate` set for a key the
// table has.
LineError CopyRows(Database* db, std::string_view rows, bool* waited, bool* duplicate, const char* sql) {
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

const std::string& DirectCopySql(RowTable t) {
    static const std::array<std::string, RowTableCount> sql = [] {
        std::array<std::string, RowTableCount> all;
        for (int k = 0; k < RowTableCount; ++k)
            all[k] = std::string("COPY ") + TableOf(RowTable(k)) + " (" + RowColumnList(RowTable(k)) + ") FROM STDIN";
        return all;
    }();
    return sql[int(t)];
}

const std::string& IncomingCopySql(RowTable t) {
    static const std::array<std::string, RowTableCount> sql = [] {
        std::array<std::string, RowTableCount> all;
        for (int k = 0; k < RowTableCount; ++k) all[k] = std::string("COPY ") + IncomingOf(RowTable(k)) + " FROM STDIN";
        return all;
    }();
    return sql[int(t)];
}

const std::string& InsertSql(RowTable t) {
    static const std::array<std::string, RowTableCount> sql = [] {
        std::array<std::string, RowTableCount> all;
        for (int k = 0; k < RowTableCount; ++k) {
            const std::string& columns = RowColumnList(RowTable(k));
            all[k] = std::string("INSERT INTO ") + TableOf(RowTable(k)) + " (" + columns + ") SELECT " + columns +
                     " FROM " + IncomingOf(RowTable(k)) + " ON CONFLICT (record_id) DO NOTHING";
        }
        return all;
    }();
    return sql[int(t)];
}

// Moves the temporary table's rows into their table; RefusedValue for a
// value the server could not take.
LineError InsertRows(Database* db, RowTable t, int64_t* added, bool* waited) {
    PgResult r(PQexec(db->Conn, InsertSql(t).c_str()));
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
    for (int k = 0; k < RowTableCount; ++k) {
        const RowTable t = RowTable(k);
        const TableRows& rows = p->Tables[k];
        size_t start = 0;
        for (size_t i = 0; i < rows.Ends.size(); ++i) {
            const std::string_view row = std::string_view(rows.Rows).substr(start, rows.Ends[i] - start);
            start = rows.Ends[i];
            LineError e = Exec(db, "SAVEPOINT one_row");
            if (e) return e;
            int64_t added = 0;
            e = CopyRows(db, row, waited, nullptr, IncomingCopySql(t).c_str());
            if (!e) e = InsertRows(db, t, &added, waited);
            if (e.Kind == LineErrorKind::RefusedValue) {
                p->Aside.push_back({rows.Lines[i], InContext("the database refused it", e).Text()});
                e = Exec(db, "ROLLBACK TO SAVEPOINT one_row");
            } else if (!e) {
                part->Counts.Added += added;
                part->Counts.Present += 1 - added;
                e = Exec(db, (std::string("RELEASE SAVEPOINT one_row; DELETE FROM ") + IncomingOf(t)).c_str());
            }
            if (e) return e;
        }
    }
    return {};
}

// One table's rows of every part, by one COPY: straight into the table, as
// the rows are new but after a restart or a file read again; a key the
// table has makes the COPY fail, and then the rows go through the
// temporary table, new ones only.
LineError CopyTable(Database* db, std::vector<ShipPart>* parts, RowTable t, bool* waited) {
    std::string rows;  // one COPY for all, since the rows say where each came from
    size_t count = 0;
    for (ShipPart& part : *parts) {
        rows += part.Batch->Tables[int(t)].Rows;
        count += part.Batch->Tables[int(t)].Ends.size();
    }
    if (count == 0) return {};
    int64_t added = int64_t(count);
    bool duplicate = false;
    LineError e = Exec(db, "SAVEPOINT direct");
    if (!e) e = CopyRows(db, rows, waited, &duplicate, DirectCopySql(t).c_str());
    if (duplicate) {
        e = Exec(db, "ROLLBACK TO SAVEPOINT direct");
        if (!e) e = CopyRows(db, rows, waited, nullptr, IncomingCopySql(t).c_str());
        if (!e) e = InsertRows(db, t, &added, waited);
    }
    if (e) return e;
    // The server says how many rows were new in all: the parts share them
    // in their order, so that the run's totals are exact.
    for (ShipPart& part : *parts) {
        const int64_t n = int64_t(part.Batch->Tables[int(t)].Ends.size());
        const int64_t partAdded = added < n ? added : n;
        part.Counts.Added += partAdded;
        part.Counts.Present += n - partAdded;
        added -= partAdded;
    }
    return {};
}

// The parts in an open transaction: each table's rows of every part by one
// COPY and one INSERT, or, with `rowByRow`, one by one; RefusedValue when a
// value spoiled the COPY.
LineError TryParts(Database* db, std::vector<ShipPart>* parts, bool rowByRow, bool* waited) {
    LineError e = Exec(db, "BEGIN");
    if (e) return e;
    for (ShipPart& part : *parts) part.Counts = {};
    if (rowByRow) {
        for (size_t k = 0; !e && k < parts->size(); ++k) e = StageRowByRow(db, &(*parts)[k], waited);
    } else {
        for (int k = 0; !e && k < RowTableCount; ++k) e = CopyTable(db, parts, RowTable(k), waited);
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
    std::string rows[RowTableCount];
    for (int k = 0; k < RowTableCount; ++k) rows[k] = std::move(p->Tables[k].Rows);
    for (const BatchLine& line : p->Lines.Lines) {
        RowTable table = RowTable::Attempt;
        if (line.Length > int64_t(MaxShippedLine)) {
            p->Aside.push_back({&line, LongLineWhy()});
        } else if (LineError e = AppendRecordRow(line.Text, {line.Offset, line.Number}, origin, rows, &table)) {
            p->Aside.push_back({&line, e.Text()});
        } else {
            TableRows& t = p->Tables[int(table)];
            t.Ends.push_back(rows[int(table)].size());
            t.Lines.push_back(&line);
        }
    }
    for (int k = 0; k < RowTableCount; ++k) p->Tables[k].Rows = std::move(rows[k]);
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
