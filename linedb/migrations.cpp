// The migrations, each one more entry of the list, oldest first. The
// attempt's typed columns are what a report filters and counts by; `line`
// keeps each record line as it was written, so that a report over the
// database reads the very lines it reads from the files, and `doc` gives the
// same line as jsonb for queries by hand.
#include "linedb/migrations.h"

// Holds the SQL that builds the zepran schema step by step, each entry written against the state
// the earlier ones leave. The first creates zepran.attempt as a table; the second renames it to
// zepran.attempt_data and puts a view under the old name. From then on a new column goes on
// attempt_data and reaches readers once the view is replaced, as the third, fifth and sixth do.
// The fourth builds its views on zepran.attempt, and the fifth adds a like pair of table and view
// for station events.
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
    {2, "attempt rows that stay in their page: doc made from line when read", R"sql(
-- A row held the line twice, as text and as jsonb (about 2.2 kB in all):
-- past the 2 kB at which PostgreSQL tries to compress a row and moves its
-- values out of line, which cost every insert more than the row itself.
-- The rows keep the line once (about 1.3 kB), the attempt table becomes
-- the view readers query, with doc made from the line as it is read.
ALTER TABLE zepran.attempt RENAME TO attempt_data;
ALTER TABLE zepran.attempt_data DROP COLUMN doc;
-- Every line is one jsonb takes, as when doc was stored beside it (the rows
-- before had their doc made from their line, so they are not read again).
ALTER TABLE zepran.attempt_data ADD CONSTRAINT attempt_line_is_jsonb CHECK (line::jsonb IS NOT NULL) NOT VALID;
-- A longer line than usual stays in its page too, up to about 8 kB.
ALTER TABLE zepran.attempt_data SET (toast_tuple_target = 8160);
CREATE VIEW zepran.attempt AS
    SELECT record_id, keyed_by_line, format, host, station, label, adapter_serial, started, ended, outcome,
           outcome_class, cause, number1, number2, hardware_id, bootloader_id, software_version, id_text,
           image_name, image_version, image_sha256, bridged, program_name, program_version, program_build,
           catalogue, percent, records_sent, retries, seconds, operator, lot, work_order,
           line, line::jsonb AS doc, shipper, source_path, source_offset, source_line, shipped
    FROM zepran.attempt_data;
-- Whoever could read the attempts reads them there still.
DO $grants$
DECLARE
    reader oid;
BEGIN
    FOR reader IN SELECT DISTINCT a.grantee FROM pg_class c, aclexplode(c.relacl) a
                  WHERE c.oid = 'zepran.attempt_data'::regclass AND a.privilege_type = 'SELECT'
                    AND a.grantee <> c.relowner LOOP
        EXECUTE 'GRANT SELECT ON zepran.attempt TO ' ||
                CASE WHEN reader = 0 THEN 'PUBLIC' ELSE quote_ident(pg_get_userbyid(reader)) END;
    END LOOP;
END
$grants$;
)sql"},
    // The change key: a reader that follows the table (zepran-board) reads
    // the rows numbered past those it has. The numbers grow in the order
    // rows are inserted, not committed: a reader reads again a little way
    // back, so that a batch that committed late is not passed over.
    {3, "a change key on the attempts", R"sql(
ALTER TABLE zepran.attempt_data ADD COLUMN change_id bigserial NOT NULL;
CREATE INDEX attempt_change ON zepran.attempt_data (change_id);
-- The readers' view gives it too, after the columns it had.
CREATE OR REPLACE VIEW zepran.attempt AS
    SELECT record_id, keyed_by_line, format, host, station, label, adapter_serial, started, ended, outcome,
           outcome_class, cause, number1, number2, hardware_id, bootloader_id, software_version, id_text,
           image_name, image_version, image_sha256, bridged, program_name, program_version, program_build,
           catalogue, percent, records_sent, retries, seconds, operator, lot, work_order,
           line, line::jsonb AS doc, shipper, source_path, source_offset, source_line, shipped,
           change_id
    FROM zepran.attempt_data;
-- Whoever could insert rows takes their numbers too.
DO $grants$
DECLARE
    writer oid;
BEGIN
    FOR writer IN SELECT DISTINCT a.grantee FROM pg_class c, aclexplode(c.relacl) a
                  WHERE c.oid = 'zepran.attempt_data'::regclass AND a.privilege_type = 'INSERT'
                    AND a.grantee <> c.relowner LOOP
        EXECUTE 'GRANT USAGE ON SEQUENCE zepran.attempt_data_change_id_seq TO ' ||
                CASE WHEN writer = 0 THEN 'PUBLIC' ELSE quote_ident(pg_get_userbyid(writer)) END;
    END LOOP;
END
$grants$;
)sql"},
    // The views for the questions people ask the line's database, built on
    // zepran.attempt whatever it is (a table, or a view over the rows); the
    // indexes go on the table that holds the rows. A yield is never computed
    // here: the report's (zepran-report --db --shift) is the one definition.
    {4, "views for a unit's history, attempts by hour, failures", R"sql(
-- A unit's history: one row for each attempt that read the unit's identity,
-- directly connected or behind a bridge unit (its own part's outcome in
-- device_outcome, the attempt's in outcome and outcome_class). The scanned
-- serial (unit_serial) is a column of this view once zepran.attempt has
-- one: a later migration that adds it there recreates the view with it.
DO $$
DECLARE
    serial_col text := CASE WHEN EXISTS (
        SELECT 1 FROM information_schema.columns
        WHERE table_schema = 'zepran' AND table_name = 'attempt' AND column_name = 'unit_serial')
        THEN 'a.unit_serial' ELSE 'NULL::text' END;
    -- The rows' table: zepran.attempt_data where zepran.attempt is a view over it.
    rows_table text := coalesce(to_regclass('zepran.attempt_data'), 'zepran.attempt'::regclass)::text;
BEGIN
    EXECUTE format($view$
CREATE VIEW zepran.unit_history AS
SELECT a.record_id, 'direct'::text AS position,
       a.number1, a.number2, a.hardware_id, a.bootloader_id, a.software_version, a.id_text,
       %1$s AS unit_serial,
       a.started, a.ended, a.host, a.station, a.label,
       a.image_name, a.image_version, a.outcome AS device_outcome,
       a.outcome, a.outcome_class, a.cause, a.operator, a.lot, a.work_order
FROM zepran.attempt a
WHERE a.id_text IS NOT NULL
UNION ALL
SELECT a.record_id, 'behind_bridge'::text,
       (b->'device'->>'number1')::integer, (b->'device'->>'number2')::integer,
       (b->'device'->>'hardware_id')::integer, (b->'device'->>'bootloader_id')::integer,
       (b->'device'->>'software_version')::integer, b->>'id_text',
       NULL::text,
       a.started, a.ended, a.host, a.station, a.label,
       b->'image'->>'name', b->'image'->>'version', (b->>'outcome')::integer,
       a.outcome, a.outcome_class, a.cause, a.operator, a.lot, a.work_order
FROM zepran.attempt a CROSS JOIN LATERAL (SELECT a.doc->'bridged' AS b) bridged
WHERE a.bridged AND jsonb_typeof(b->'device') = 'object'
$view$, serial_col);
    -- The identity words as the pane shows them, and the unit's numbers.
    EXECUTE format('CREATE INDEX attempt_id_text ON %s (id_text, started)', rows_table);
    EXECUTE format('CREATE INDEX attempt_unit ON %s (number1, number2, hardware_id, started)', rows_table);
    IF serial_col <> 'NULL::text' THEN
        EXECUTE format('CREATE INDEX attempt_unit_serial ON %s (unit_serial, started)', rows_table);
    END IF;
END
$$;

-- Attempts by class, per station and hour (the hour in the session's time
-- zone: SET TimeZone).
CREATE VIEW zepran.attempts_by_hour AS
SELECT host, station, date_trunc('hour', started) AS hour, outcome_class, count(*) AS attempts
FROM zepran.attempt
WHERE started IS NOT NULL
GROUP BY host, station, date_trunc('hour', started), outcome_class;

-- Failed attempts with their cause, and today's of them (today in the
-- session's time zone).
CREATE VIEW zepran.failures AS
SELECT started, ended, host, station, label, id_text, number1, number2, image_name, image_version,
       outcome, doc->>'outcome_text' AS outcome_text, cause, percent, records_sent, retries,
       operator, lot, work_order, record_id
FROM zepran.attempt
WHERE outcome_class = 'failed';

CREATE VIEW zepran.failures_today AS
SELECT * FROM zepran.failures
WHERE started >= date_trunc('day', now()) AND started < date_trunc('day', now()) + interval '1 day';
)sql"},
    {5, "station mode's events, simulated attempts marked", R"sql(
-- A simulated attempt (a line of --simulate) counts in no line's yield:
-- its mark is a typed column, as a report filters by it. Only lines of
-- format 3 on can carry it.
ALTER TABLE zepran.attempt_data ADD COLUMN simulated boolean NOT NULL DEFAULT false;
UPDATE zepran.attempt_data SET simulated = true WHERE format >= 3 AND line::jsonb->'simulated' = 'true';
-- The view gives it after the columns it has, whichever an earlier
-- migration gave it.
DO $view$
DECLARE
    columns text;
BEGIN
    SELECT string_agg(CASE WHEN column_name = 'doc' THEN 'line::jsonb AS doc' ELSE quote_ident(column_name) END,
                      ', ' ORDER BY ordinal_position)
    INTO columns
    FROM information_schema.columns WHERE table_schema = 'zepran' AND table_name = 'attempt';
    EXECUTE format('CREATE OR REPLACE VIEW zepran.attempt AS SELECT %s, simulated FROM zepran.attempt_data', columns);
END
$view$;

-- Station mode's own events, each line once by its record_id as the
-- attempts are; the rows keep the line once, and the view gives its doc.
CREATE TABLE zepran.station_event_data (
    record_id text PRIMARY KEY,          -- the line's record_id, or the SHA-256 of its text
    keyed_by_line boolean NOT NULL,      -- true: the line had no record_id
    format integer,
    event text NOT NULL,                 -- started, stopped, station_ended, adapter_missing, ...
    "time" timestamptz NOT NULL,
    host text,
    station text,                        -- null for an event of station mode itself
    label text,
    text text,
    how text,
    signal text,
    status integer,
    seconds numeric,
    limit_seconds bigint,
    stations integer,
    options text,
    program_name text,
    program_version text,
    program_build text,
    catalogue text,
    operator text,
    lot text,
    work_order text,
    simulated boolean NOT NULL,
    line text NOT NULL CONSTRAINT station_event_line_is_jsonb CHECK (line::jsonb IS NOT NULL),
    shipper text NOT NULL,
    source_path text NOT NULL,
    source_offset bigint NOT NULL,
    source_line bigint NOT NULL,
    shipped timestamptz NOT NULL DEFAULT now()
);
CREATE INDEX station_event_time ON zepran.station_event_data ("time");
CREATE INDEX station_event_station ON zepran.station_event_data (host, station, "time");
CREATE VIEW zepran.station_event AS
    SELECT record_id, keyed_by_line, format, event, "time", host, station, label, text, how, signal, status,
           seconds, limit_seconds, stations, options, program_name, program_version, program_build, catalogue,
           operator, lot, work_order, simulated, line, line::jsonb AS doc, shipper, source_path, source_offset,
           source_line, shipped
    FROM zepran.station_event_data;
-- Whoever reads the attempts reads the events, and whoever ships attempts
-- ships events.
DO $grants$
DECLARE
    grant_row record;
BEGIN
    FOR grant_row IN SELECT DISTINCT a.grantee, a.privilege_type, c.relname FROM pg_class c, aclexplode(c.relacl) a
                     WHERE c.oid IN ('zepran.attempt'::regclass, 'zepran.attempt_data'::regclass)
                       AND a.grantee <> c.relowner
                       AND (a.privilege_type = 'SELECT' OR (c.relname = 'attempt_data' AND a.privilege_type = 'INSERT')) LOOP
        EXECUTE format('GRANT %s ON %s TO %s', grant_row.privilege_type,
                       CASE WHEN grant_row.relname = 'attempt' THEN 'zepran.station_event'
                            ELSE 'zepran.station_event_data' END,
                       CASE WHEN grant_row.grantee = 0 THEN 'PUBLIC'
                            ELSE quote_ident(pg_get_userbyid(grant_row.grantee)) END);
    END LOOP;
END
$grants$;
)sql"},
    // The serial a scanner read from the unit's label, for a unit's history
    // by the label on it.
    {6, "the scanned unit's serial", R"sql(
ALTER TABLE zepran.attempt_data ADD COLUMN unit_serial text;
CREATE INDEX attempt_unit_serial ON zepran.attempt_data (unit_serial, started) WHERE unit_serial IS NOT NULL;
-- The readers' view gives it, after the columns it has, whichever earlier
-- migrations gave it.
DO $view$
DECLARE
    columns text;
BEGIN
    SELECT string_agg(CASE WHEN column_name = 'doc' THEN 'line::jsonb AS doc' ELSE quote_ident(column_name) END,
                      ', ' ORDER BY ordinal_position)
    INTO columns
    FROM information_schema.columns WHERE table_schema = 'zepran' AND table_name = 'attempt';
    EXECUTE format('CREATE OR REPLACE VIEW zepran.attempt AS SELECT %s, unit_serial FROM zepran.attempt_data', columns);
END
$view$;
-- A unit's history by the serial scanned for it.
CREATE OR REPLACE VIEW zepran.unit_history AS
SELECT a.record_id, 'direct'::text AS position,
       a.number1, a.number2, a.hardware_id, a.bootloader_id, a.software_version, a.id_text,
       a.unit_serial,
       a.started, a.ended, a.host, a.station, a.label,
       a.image_name, a.image_version, a.outcome AS device_outcome,
       a.outcome, a.outcome_class, a.cause, a.operator, a.lot, a.work_order
FROM zepran.attempt a
WHERE a.id_text IS NOT NULL
UNION ALL
SELECT a.record_id, 'behind_bridge'::text,
       (b->'device'->>'number1')::integer, (b->'device'->>'number2')::integer,
       (b->'device'->>'hardware_id')::integer, (b->'device'->>'bootloader_id')::integer,
       (b->'device'->>'software_version')::integer, b->>'id_text',
       NULL::text,
       a.started, a.ended, a.host, a.station, a.label,
       b->'image'->>'name', b->'image'->>'version', (b->>'outcome')::integer,
       a.outcome, a.outcome_class, a.cause, a.operator, a.lot, a.work_order
FROM zepran.attempt a CROSS JOIN LATERAL (SELECT a.doc->'bridged' AS b) bridged
WHERE a.bridged AND jsonb_typeof(b->'device') = 'object';
)sql"},
};
// Counted here because only this file sees the array's full size: the header declares it without
// bounds, so sizeof on it would not compile elsewhere. With the six entries above this is 6, and
// it follows the list when one is appended.
const int MigrationCount = int(sizeof Migrations / sizeof Migrations[0]);

// Takes the last entry and does not search for the highest number, so it relies on the list being
// in ascending order and not empty: with six entries it reads Migrations[5].Version, which is 6.
// ReadSchemaVersion gives the matching number for a database, the highest one noted there, or 0
// when none is.
int NewestSchemaVersion() { return Migrations[MigrationCount - 1].Version; }
