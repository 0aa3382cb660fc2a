// The board's reading of the line's database through libpq: constant
// statements, values as parameters, a read-only session.
#include "board/line_follower.h"

#include <cstdlib>
#include <string>
#include <vector>

#include "linedb/connection.h"
#include "linedb/migrations.h"

namespace {
// Rows handed to the reader at a time.
constexpr size_t BatchRows = 2000;

// Each read: the newest number, then the rows past the floor up to it whose
// attempt ended in the span (a minute of slack for the typed column's
// rounding; the report's own filter decides).
constexpr char Newest[] = "SELECT coalesce(max(change_id), 0) FROM zepran.attempt";
// Station mode's events of the span, read whole each time: a few a station
// and shift (the reader takes a line it has once).
constexpr char Events[] =
    "SELECT shipper, source_path, source_line, line FROM zepran.station_event "
    "WHERE \"time\" >= to_timestamp($1::double precision / 1000) - interval '1 minute' ORDER BY \"time\"";
constexpr char Changed[] =
    "SELECT shipper, source_path, source_line, line FROM zepran.attempt "
    "WHERE change_id > $1::bigint AND change_id <= $2::bigint "
    "AND ended >= to_timestamp($3::double precision / 1000) - interval '1 minute' ORDER BY change_id";

LineError Exec(PGconn* conn, const char* sql, PgResult* out = nullptr) {
    PgResult r(PQexec(conn, sql));
    const ExecStatusType status = PQresultStatus(r.get());
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) return StatementFailure(conn, r.get());
    if (out) *out = std::move(r);
    return {};
}

// Hands gathered rows to the reader; the texts point into the rows.
void Hand(std::vector<PgResult>& rows, RecordReader& reader) {
    std::vector<std::string> names;
    std::vector<RecordText> texts;
    names.reserve(rows.size());
    for (const PgResult& row : rows) {
        const PGresult* r = row.get();
        names.push_back(std::string(PQgetvalue(r, 0, 0)) + ":" + PQgetvalue(r, 0, 1));
        RecordText t;
        t.Source = names.back();
        t.Line = std::atol(PQgetvalue(r, 0, 2));
        t.Text = std::string_view(PQgetvalue(r, 0, 3), size_t(PQgetlength(r, 0, 3)));
        texts.push_back(t);
    }
    reader.Read(texts);
    rows.clear();
}

// The span's station events, handed to the reader in one go.
LineError ReadEvents(PGconn* conn, const std::string& since, RecordReader& reader) {
    const char* values[] = {since.c_str()};
    PgResult r(PQexecParams(conn, Events, 1, nullptr, values, nullptr, nullptr, 0));
    if (PQresultStatus(r.get()) != PGRES_TUPLES_OK) return StatementFailure(conn, r.get());
    std::vector<std::string> names;
    std::vector<RecordText> texts;
    const int count = PQntuples(r.get());
    names.reserve(size_t(count));
    for (int i = 0; i < count; ++i) {
        names.push_back(std::string(PQgetvalue(r.get(), i, 0)) + ":" + PQgetvalue(r.get(), i, 1));
        RecordText t;
        t.Source = names.back();
        t.Line = std::atol(PQgetvalue(r.get(), i, 2));
        t.Text = std::string_view(PQgetvalue(r.get(), i, 3), size_t(PQgetlength(r.get(), i, 3)));
        texts.push_back(t);
    }
    reader.Read(texts);
    return {};
}
}  // namespace

LineError ConnectFollower(const std::string& conninfo, LineFollower* f) {
    const std::string shown = "the database " + ShownConnection(conninfo);
    CloseFollower(f);
    if (LineError e = OpenConnection(conninfo, "zepran-board", &f->Conn))
        return InContext(shown + " cannot be reached", std::move(e));
    int version = 0;
    LineError e = ReadSchemaVersion(f->Conn, &version);
    if (!e && version != NewestSchemaVersion()) {
        e = {.Kind = LineErrorKind::WrongSchema,
             .Message = shown + " has the schema of version " + std::to_string(version) + ", this zepran-board reads " +
                        std::to_string(NewestSchemaVersion()),
             .Hint = version < NewestSchemaVersion() ? "zepran-ship --init-db brings it up" : "install a newer zepran-line"};
    }
    if (!e) e = Exec(f->Conn, ("LISTEN " + std::string(ChangeChannel)).c_str());
    // Whatever a statement of this program were to say, the session writes nothing.
    if (!e) e = Exec(f->Conn, "SET SESSION CHARACTERISTICS AS TRANSACTION READ ONLY");
    if (e) {
        CloseFollower(f);
        return e.Kind == LineErrorKind::WrongSchema ? e : InContext(shown + " cannot be read", std::move(e));
    }
    return {};
}

void CloseFollower(LineFollower* f) {
    if (f->Conn) PQfinish(f->Conn);
    f->Conn = nullptr;
}

void ForgetChanges(LineFollower* f) {
    f->Floor = 0;
    f->Tops.clear();
}

bool TakeNotifications(LineFollower* f) {
    if (!f->Conn || !PQconsumeInput(f->Conn)) return false;
    bool came = false;
    while (PGnotify* n = PQnotifies(f->Conn)) {
        came = true;
        PQfreemem(n);
    }
    return came;
}

LineError ReadChanges(LineFollower* f, int64_t sinceMs, int64_t nowMs, RecordReader& reader, long* rows) {
    *rows = 0;
    if (!f->Conn) return {.Kind = LineErrorKind::Unreachable, .Message = "not connected"};
    PgResult r;
    LineError e = Exec(f->Conn, "BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY");
    if (!e) e = Exec(f->Conn, Newest, &r);
    if (e) {
        (void)Exec(f->Conn, "ROLLBACK");
        return e;
    }
    const int64_t top = std::atoll(PQgetvalue(r.get(), 0, 0));
    const std::string floor = std::to_string(f->Floor), upTo = std::to_string(top), since = std::to_string(sinceMs);
    const char* values[] = {floor.c_str(), upTo.c_str(), since.c_str()};
    if (!PQsendQueryParams(f->Conn, Changed, 3, nullptr, values, nullptr, nullptr, 0) || !PQsetSingleRowMode(f->Conn)) {
        e = StatementFailure(f->Conn, nullptr);
        (void)Exec(f->Conn, "ROLLBACK");
        return e;
    }
    std::vector<PgResult> batch;
    while (PGresult* got = PQgetResult(f->Conn)) {
        PgResult row(got);
        if (e) continue;  // the results up to the end are taken, and dropped
        const ExecStatusType status = PQresultStatus(got);
        if (status == PGRES_SINGLE_TUPLE) {
            batch.push_back(std::move(row));
            ++*rows;
            if (batch.size() == BatchRows) Hand(batch, reader);
        } else if (status != PGRES_TUPLES_OK) {
            e = StatementFailure(f->Conn, got);
        }
    }
    if (!e) Hand(batch, reader);
    if (!e) e = ReadEvents(f->Conn, since, reader);
    (void)Exec(f->Conn, e ? "ROLLBACK" : "COMMIT");
    if (e) return e;

    // The next floor: the newest number of the read that is LateCommitMs old.
    f->Tops.emplace_back(nowMs, top);
    while (f->Tops.size() > 1 && f->Tops[1].first <= nowMs - LateCommitMs) f->Tops.pop_front();
    if (f->Tops.front().first <= nowMs - LateCommitMs) f->Floor = f->Tops.front().second;
    return {};
}
