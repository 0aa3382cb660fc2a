// The migrations. The attempt table's typed columns are what a report
// filters and counts by; `line` keeps each record line as it was written,
// so that a report over the database reads the very lines it reads from
// the files, and `doc` holds the same line as jsonb for queries by hand.
#include "linedb/migrations.h"

const Migration Migrations[] = {
    {1, "attempts, lines kept aside, shipped positions", R"sql(
CREATE TABLE zepran.attempt (
    record_id text PRIMARY KEY,          -- the line's record_id, or the SHA-256 of its text
    keyed_by_line boolean NOT NULL,      -- true: the line had no record_id
    format integer,
    host text,
    station text,
    label text,
    adapter_serial text,
    started timestamptz,
    ended timestamptz,
    outcome integer,
    outcome_class text,                  -- done, repeated, up_to_date, not_in_catalogue, failed, interrupted
    cause text,
    number1 integer,
    number2 integer,
    hardware_id integer,
    bootloader_id integer,
    software_version integer,
    id_text text,
    image_name text,
    image_version text,
    image_sha256 text,
    bridged boolean,
    program_name text,
    program_version text,
    program_build text,
    catalogue text,
    percent integer,
    records_sent integer,
    retries integer,
    seconds numeric,
    operator text,
    lot text,
    work_order text,
    line text NOT NULL,                  -- the record line as written, without its line feed
    doc jsonb NOT NULL,                  -- the same line as jsonb
    shipper text NOT NULL,               -- the machine whose zepran-ship brought it first
    source_path text NOT NULL,           -- the file it came from there
    source_offset bigint NOT NULL,       -- the byte offset of the line in that file
    source_line bigint NOT NULL,         -- its line number, from 1
    shipped timestamptz NOT NULL DEFAULT now()
);
CREATE INDEX attempt_started ON zepran.attempt (started);
CREATE INDEX attempt_host ON zepran.attempt (host, started);
CREATE INDEX attempt_station ON zepran.attempt (station, started);

-- Lines that are no record (those a report would not count, or that the
-- database refused), kept as they were with where they were.
CREATE TABLE zepran.malformed_line (
    shipper text NOT NULL,
    device bigint NOT NULL,
    inode bigint NOT NULL,
    source_path text NOT NULL,
    source_offset bigint NOT NULL,
    source_line bigint NOT NULL,
    line_sha256 text NOT NULL,
    line bytea NOT NULL,                 -- at most 1 MiB of it
    line_length bigint NOT NULL,         -- its whole length in bytes
    reason text NOT NULL,
    seen timestamptz NOT NULL DEFAULT now(),
    PRIMARY KEY (shipper, device, inode, source_offset, line_sha256)
);

-- How far each file is shipped, written in the transaction of the rows it
-- covers: the byte after the last line, the lines before it, and the
-- SHA-256 of up to 4096 bytes before it.
CREATE TABLE zepran.ship_position (
    shipper text NOT NULL,
    device bigint NOT NULL,
    inode bigint NOT NULL,
    path text NOT NULL,
    position bigint NOT NULL,
    lines bigint NOT NULL,
    anchor text NOT NULL,
    updated timestamptz NOT NULL DEFAULT now(),
    PRIMARY KEY (shipper, device, inode)
);
)sql"},
    // The change key: a reader that follows the table (zepran-board) reads
    // the rows numbered past those it has. The numbers grow in the order
    // rows are inserted, not committed: a reader reads again a little way
    // back, so that a batch that committed late is not passed over.
    {5, "a change key on the attempts", R"sql(
ALTER TABLE zepran.attempt ADD COLUMN change_id bigserial NOT NULL;
CREATE INDEX attempt_change ON zepran.attempt (change_id);
)sql"},
};
const int MigrationCount = int(sizeof Migrations / sizeof Migrations[0]);

int NewestSchemaVersion() { return Migrations[MigrationCount - 1].Version; }
