// The database's schema as versioned migrations kept in the source: each
// applied once, in order, by zepran-ship --init-db, and noted in
// zepran.schema_version. A migration, once released, is never changed: a
// change of the schema is a new one.
#pragma once

struct Migration {
    int Version;          // 1, 2, ... in order
    const char* Summary;  // one line, noted with the version
    const char* Sql;      // statements run in the migration's transaction
};
extern const Migration Migrations[];
extern const int MigrationCount;

// The version the program ships and reads: its newest migration's.
int NewestSchemaVersion();

// The channel zepran-ship notifies after each batch it commits, so that a
// reader following the table (zepran-board) reads at once.
constexpr char ChangeChannel[] = "zepran_attempts";
