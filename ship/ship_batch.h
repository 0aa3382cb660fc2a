// One transaction's worth of record lines: each file's batch made into COPY
// rows, then staged in an open transaction (the rows, the lines kept aside),
// and committed with each file's new position. Staging and committing are
// apart so that several transactions stage at once on several connections
// while they commit one after another in the order they were made.
#pragma once
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "linebase/line_error.h"
#include "ship/database.h"
#include "ship/record_files.h"
#include "ship/record_line.h"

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

// One table's COPY rows of a batch, where each ends and its line.
struct TableRows {
    std::string Rows;
    std::vector<size_t> Ends;
    std::vector<const BatchLine*> Lines;
};

// A batch made ready for the database: its COPY rows for each table, and
// the lines that are no record.
struct PreparedBatch {
    LineBatch Lines;
    TableRows Tables[RowTableCount];
    std::vector<AsideLine> Aside;
};
// Makes the rows of `p->Lines`; `origin` is the file's CopyOrigin.
void PrepareBatch(PreparedBatch* p, const std::string& origin);

// One file's batch in a transaction, and what became of its lines.
struct ShipPart {
    const TrackedFile* File;
    PreparedBatch* Batch;
    ShipCounts Counts;
};

// Begins a transaction and puts the parts' rows and lines kept aside in it,
// each table's rows by one COPY and one INSERT. A line the server refuses (a value
// it cannot take) is kept aside with its message, and the rest goes in.
// The transaction stays open for CommitParts; on failure it is rolled back,
// and `waited` says whether the failure was a wait given up for a row
// another session holds (or a deadlock ended).
LineError StageParts(Database* db, std::vector<ShipPart>* parts, bool* waited);
// Stores each part's file position and commits; rolled back on failure.
LineError CommitParts(Database* db, std::vector<ShipPart>* parts);
