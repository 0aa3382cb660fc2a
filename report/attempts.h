// What the report knows of one attempt, read from one record line
// (docs/record.md), and the set of attempts read from all its sources, with
// the lines that were no record. Plain data: every figure is computed from
// these, whatever the lines were read from.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "record/outcomes.h"
#include "report/station_event.h"

// A device as the record names it: its identity words.
struct DeviceRef {
    bool Known = false;  // false: no identity was read (or the line has none)
    uint16_t Number1 = 0, Number2 = 0;
    std::string IdText;  // the record's id_text, or made from the words for format 1

    // The device's key, number1:number2 in one word.
    uint32_t Key() const { return uint32_t(Number1) << 16 | Number2; }
};

// What the figures need of a line; the line's other fields are read only
// to check them (record_id, to know a record read twice).
struct Attempt {
    int Format = 1;
    std::string Host;   // empty for format 1
    std::string Station;
    std::string Label;  // empty when none
    int64_t StartedMs = 0, EndedMs = 0;  // UTC, milliseconds since 1970
    DeviceRef Device;                    // the directly connected unit
    bool Bridged = false;
    DeviceRef BridgedDevice;             // the device behind the bridge
    int BridgedOutcome = 0;
    bool HasBridgedOutcome = false;
    int Outcome = 0;
    OutcomeClass Class = OutcomeClass::Failed;  // from the one table, control/outcomes.h
    std::string OutcomeText;                    // the line's, for a code the table does not know
    std::string Cause;                          // empty when null or absent
    int Retries = 0;
    double Seconds = 0;
    std::string Operator, Lot, WorkOrder;  // empty when none
    std::string UnitSerial;  // the scanned unit's serial; empty when none
    bool Simulated = false;                // a line of --simulate: left out unless asked for
    // Where the line was found: an index into RecordSet::Sources, and its line.
    int Source = 0;
    long Line = 0;
};

// A line that is not a record, named by where it was found.
struct NotARecord {
    int Source = 0;
    long Line = 0;
    std::string Why;
};

struct RecordSet {
    std::vector<std::string> Sources;  // file names (or the database's name)
    std::vector<Attempt> Attempts;     // in the order read
    std::vector<NotARecord> NotRecords;
    std::vector<StationEvent> Events;  // station mode's, in the order read
    long Files = 0;       // the files the lines came from, where their holder counts them (a database)
    long Lines = 0;       // every line read, records or not
    long Duplicates = 0;  // lines of a record already read (the same record_id, or the same text)
};
