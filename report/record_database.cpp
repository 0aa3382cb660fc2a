// Reading the line's database through libpq: constant statements only, in
// one read-only transaction; the lines come in binary (a line kept aside is
// bytes, maybe not UTF-8), row by row as the server sends them.
#include "report/record_database.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "linedb/connection.h"
#include "linedb/migrations.h"

namespace {
// Rows parsed at a time: enough to keep the reader's threads busy, and no
// more bytes than this, whatever the rows hold.
constexpr size_t BatchRows = 20000;
constexpr size_t BatchBytes = 64 << 20;

// The reason given a line kept aside whose table row says none.
constexpr char KeptAside[] = "kept aside by zepran-ship";

constexpr char Begin[] = "BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY";

// The files shipped, their lines, and the machines that shipped (each notes
// its positions with its rows).
constexpr char Counts[] =
    "SELECT (SELECT count(*) FROM zepran.ship_position WHERE lines > 0), "
    "(SELECT coalesce(sum(lines), 0) FROM zepran.ship_position), "
    "(SELECT count(*) FROM (SELECT shipper FROM zepran.ship_position "
    "UNION SELECT shipper FROM zepran.malformed_line) AS s)";

// Every line, the records and those kept aside, in the order of machine,
// file and line (then offset, records first, key: a file read again from
// its start may have two lines of one number). A line comes cut one byte
// past the longest record line: still no record, and no row, whatever it
// holds, takes more memory than that.
const std::string Lines =
    "SELECT shipper, source_path, source_line, substring(line FROM 1 FOR " +
    std::to_string(LongestRecordLine + 1) + "), reason FROM ("
    "SELECT shipper, source_path, source_line, source_offset, 0 AS kind, record_id AS tie, "
    "convert_to(line, 'UTF8') AS line, NULL::text AS reason FROM zepran.attempt "
    "UNION ALL "
    "SELECT shipper, source_path, source_line, source_offset, 0, record_id, convert_to(line, 'UTF8'), NULL "
    "FROM zepran.station_event "
    "UNION ALL "
    "SELECT shipper, source_path, source_line, source_offset, 1, line_sha256, line, reason "
    "FROM zepran.malformed_line) AS l "
    "ORDER BY shipper COLLATE \"C\", source_path COLLATE \"C\", source_line, source_offset, kind, tie COLLATE \"C\"";

struct Connection {
    PGconn* Conn = nullptr;
    ~Connection() {
        if (Conn) PQfinish(Conn);
    }
};

// Runs a constant statement.
LineError Run(PGconn* conn, const char* sql, PgResult& out) {
    out.reset(PQexec(conn, sql));
    const ExecStatusType status = PQresultStatus(out.get());
    if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK) return {};
    return StatementFailure(conn, out.get());
}

long NumberAt(const PGresult* r, int column) { return std::atol(PQgetvalue(r, 0, column)); }

// A bigint in binary: eight bytes, most significant first.
int64_t BigintAt(const PGresult* r, int column) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(PQgetvalue(r, 0, column));
    uint64_t n = 0;
    for (int i = 0; i < 8; ++i) n = n << 8 | p[i];
    return int64_t(n);
}

std::string_view BytesAt(const PGresult* r, int column) {
    return std::string_view(PQgetvalue(r, 0, column), size_t(PQgetlength(r, 0, column)));
}

// Rows of the lines' statement (one row each) handed to the reader a batch
// at a time.
class LineBatches {
public:
    LineBatches(RecordReader& reader, bool severalShippers) : Reader(reader), SeveralShippers(severalShippers) {
        Rows.reserve(BatchRows);
    }
    void Add(PgResult row) {
        Bytes += size_t(PQgetlength(row.get(), 0, 3));
        Rows.push_back(std::move(row));
        if (Rows.size() == BatchRows || Bytes >= BatchBytes) Hand();
    }
    // Hands the rows gathered so far to the reader.
    void Hand() {
        Texts.clear();
        Names.clear();
        Names.reserve(Rows.size());  // the texts point into it
        for (const PgResult& row : Rows) {
            const PGresult* r = row.get();
            RecordText t;
            t.Source = BytesAt(r, 1);
            if (SeveralShippers) {
                Names.push_back(std::string(BytesAt(r, 0)) + ":" + std::string(t.Source));
                t.Source = Names.back();
            }
            t.Line = long(BigintAt(r, 2));
            t.Text = BytesAt(r, 3);
            if (!PQgetisnull(r, 0, 4)) {
                t.Aside = BytesAt(r, 4);
                if (t.Aside.empty()) t.Aside = KeptAside;
            }
            Texts.push_back(t);
        }
        Reader.Read(Texts);
        Handed += long(Rows.size());
        Rows.clear();
        Bytes = 0;
    }
    long Handed = 0;

private:
    RecordReader& Reader;
    const bool SeveralShippers;
    std::vector<PgResult> Rows;
    size_t Bytes = 0;  // of the lines in Rows
    std::vector<RecordText> Texts;
    std::vector<std::string> Names;  // machine:path, when several machines shipped
};

// What the schema's version of the database `shown` means for the report;
// none when it is current.
LineError SchemaProblem(int version, const std::string& shown) {
    const std::string newest = std::to_string(NewestSchemaVersion());
    LineError e{.Kind = LineErrorKind::WrongSchema};
    if (version == 0) {
        e.Message = shown + " has no zepran schema";
        e.Hint = "zepran-ship --init-db makes it";
    } else if (version < NewestSchemaVersion()) {
        e.Message = shown + " has the schema of version " + std::to_string(version) + ", this zepran-report reads " +
                    newest;
        e.Hint = "zepran-ship --init-db brings it up";
    } else if (version > NewestSchemaVersion()) {
        e.Message = shown + " has the schema of version " + std::to_string(version) +
                    ", newer than this zepran-report's (" + newest + ")";
        e.Hint = "install a newer zepran-line";
        e.HintShown = HintForm::AfterColon;
    } else {
        return {};
    }
    return e;
}
}  // namespace

LineError ReadRecordDatabase(const std::string& conninfo, RecordSet& set, RecordReader& reader) {
    const std::string shown = "the database " + ShownConnection(conninfo);
    Connection db;
    if (LineError e = OpenConnection(conninfo, "zepran-report", &db.Conn))
        return InContext(shown + " cannot be reached", std::move(e));
    auto cannotRead = [&](LineError e) { return InContext(shown + " cannot be read", std::move(e)); };
    int version = 0;
    if (LineError e = ReadSchemaVersion(db.Conn, &version)) return cannotRead(std::move(e));
    if (LineError e = SchemaProblem(version, shown)) return e;
    PgResult r;
    LineError e = Run(db.Conn, Begin, r);
    if (!e) e = Run(db.Conn, Counts, r);
    if (e) return cannotRead(std::move(e));
    const long files = NumberAt(r.get(), 0), lines = NumberAt(r.get(), 1);
    const bool severalShippers = NumberAt(r.get(), 2) > 1;

    // Row by row as the server sends them, so that the whole table is never
    // held at once (and the server may sort on several workers).
    if (!PQsendQueryParams(db.Conn, Lines.c_str(), 0, nullptr, nullptr, nullptr, nullptr, 1) ||
        !PQsetSingleRowMode(db.Conn))
        return cannotRead(StatementFailure(db.Conn, nullptr));
    LineBatches batches(reader, severalShippers);
    LineError failed;
    while (PGresult* got = PQgetResult(db.Conn)) {
        PgResult row(got);
        const ExecStatusType status = PQresultStatus(got);
        if (failed) continue;  // the results up to the end are taken, and dropped
        if (status == PGRES_SINGLE_TUPLE) {
            batches.Add(std::move(row));
        } else if (status == PGRES_TUPLES_OK) {
            batches.Hand();
        } else {
            failed = StatementFailure(db.Conn, got);
        }
    }
    if (failed) return cannotRead(std::move(failed));
    (void)Run(db.Conn, "COMMIT", r);  // read only: nothing to keep or lose
    const long fetched = batches.Handed;

    // The lines of the files that the shipper found in the table already: read
    // over the files, each is a duplicate line.
    const long passedOver = lines > fetched ? lines - fetched : 0;
    set.Lines += passedOver;
    set.Duplicates += passedOver;
    set.Files = files;
    return {};
}
