// zepran-ship's side of the database, through libpq: the connection, the
// schema's version and its migrations, the shipped positions, and one batch
// of lines shipped in one transaction (COPY into a temporary table, one
// INSERT ... SELECT ... ON CONFLICT DO NOTHING, the lines kept aside and the
// file's new position). Every statement is a constant of this program; what
// comes from a record travels as COPY data or as a parameter. A call fails
// Unreachable (the connection is gone, or never came: connect again later)
// or Refused (the server refused a statement).
#pragma once
#include <libpq-fe.h>

#include <cstdint>
#include <string>
#include <utility>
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

// Makes the session's temporary table for incoming rows.
LineError PrepareShipping(Database* db);

// The position shipped of the file `id` on this machine; `found` false when
// none is noted.
LineError LoadPosition(Database* db, FileIdentity id, bool* found, ShippedPosition* shipped);

struct ShipCounts {
    int64_t Added = 0;    // rows new to the table
    int64_t Present = 0;  // rows the table had already
    int64_t Aside = 0;    // lines kept aside as no record
    std::vector<std::pair<int64_t, std::string>> AsideLines;  // their numbers and why
};

struct AsideLine {
    const BatchLine* Line;
    std::string Reason;
};

// A batch made ready for the database: its COPY rows (and where each ends),
// and the lines that are no record. Made apart from the shipping, so that
// the next batch is made while the last one ships.
struct PreparedBatch {
    LineBatch Lines;
    std::string Rows;
    std::vector<size_t> RowEnds;
    std::vector<const BatchLine*> RowLines;
    std::vector<AsideLine> Aside;
};
void PrepareBatch(PreparedBatch* p);

// One file's batch in a transaction, and what became of its lines.
struct ShipPart {
    const TrackedFile* File;
    PreparedBatch* Batch;
    ShipCounts Counts;
};

// Ships the parts (each one file's batch) and each file's new position in
// one transaction, so that one commit serves every file that grew. A line
// the server refuses (a value it cannot take) is kept aside with its
// message, and the rest ships.
LineError ShipParts(Database* db, std::vector<ShipPart>* parts);
