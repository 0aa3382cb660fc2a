// The Windows program's record: the recorder inside a gate, the line made
// and appended, the interrupted line at the close, and the end of the
// program when a line cannot be written.
//
// Who writes: the worker, inside the attempt's end (the recorder's call),
// for every attempt that ended; the window thread, once its message loop has
// ended, for the attempt under way then. The record's one listener takes the
// gate, hands the event to the recorder and gives the gate back. The window
// thread takes the gate before it looks at the attempt under way, so it
// never sees the recorder midway, and it marks the program as closing: from
// then on the worker stops at the gate and records nothing more, and the
// process ends with the window thread. Closing thus waits at most for one
// event's handling, never for a driver call or a box of the worker's.
#include "app/window_record.h"

#include <windows.h>

#include <cstdio>
#include <cstring>
#include <mutex>

#include "app/window_record_file.h"
#include "control/worker.h"
#include "host/host.h"
#include "outlet/attempt_events.h"
#include "record/attempt_record.h"
#include "record/attempt_recorder.h"
#include "record/record_writer.h"

namespace {
// Thrown out of the core, past the gate, when a line could not be written.
struct RecordNotWritten {};

int64_t UtcNowMs() {
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    // 100 ns steps since 1601; 11,644,473,600 s lie between 1601 and 1970.
    const uint64_t steps = (uint64_t(now.dwHighDateTime) << 32) | now.dwLowDateTime;
    return int64_t(steps / 10000) - 11644473600000LL;
}

uint32_t MonotonicMs() { return GetTickCount(); }

// The station: the adapter it serves when one was named, else its label,
// else the adapter the attempt had, by the serial number the driver gave.
const char* StationOf(const WindowOptions& options, const AttemptFacts& facts) {
    if (options.AdapterSerial) return options.AdapterSerial;
    if (options.Label) return options.Label;
    return facts.AdapterSerial;
}

// "The record FILE FAILURE" (record/record_writer.h), control bytes of FILE
// as \xNN.
void SetProblem(WindowRecord& record, const char* failure) {
    char shown[RecordProblemSize / 2];
    size_t n = 0;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(record.Options.RecordPath);
         *p && n + 5 < sizeof shown; ++p) {
        if (*p < 0x20 || *p == 0x7F) n += size_t(std::snprintf(shown + n, sizeof shown - n, "\\x%02X", *p));
        else shown[n++] = char(*p);
    }
    shown[n] = '\0';
    std::snprintf(record.Problem, sizeof record.Problem, "The record %s %s", shown, failure);
}

// Makes the attempt's line and appends it; false with Problem set.
bool WriteLine(WindowRecord& record, const AttemptFacts& facts) {
    char failure[RecordFailureSize];
    if (WriteRecordLine(&record.Writer, StationOf(record.Options, facts), record.Options.Label, AttemptLine, &facts,
                        failure))
        return true;
    SetProblem(record, failure);
    return false;
}

// The recorder's call at an attempt's end, inside the gate.
void AttemptRecorded(void* context, const AttemptFacts& facts) {
    WindowRecord& record = *static_cast<WindowRecord*>(context);
    if (!record.Failed && !WriteLine(record, facts)) record.Failed = true;
}

// Every event goes to the recorder inside the gate.
void RecordUnderGate(void* context, const AttemptEvent& e) {
    WindowRecord& record = *static_cast<WindowRecord*>(context);
    record.Gate.lock();
    if (record.Closing) {
        record.Gate.unlock();
        // The window thread has recorded what was under way and ends the
        // program; nothing more of this attempt may reach the record.
        for (;;) Sleep(INFINITE);
    }
    // Given back however the recorder's call ends.
    std::unique_lock<std::mutex> inside(record.Gate, std::adopt_lock);
    RecordAttemptEvent(&record.Recorder, e);
    const bool failed = record.Failed;
    inside.unlock();
    if (failed) throw RecordNotWritten{};
}
}  // namespace

bool StartWindowRecord(WindowRecord* record, const WindowOptions& options, char problem[RecordProblemSize]) {
    {
        // No worker runs yet; a test starts the record more than once.
        const std::lock_guard<std::mutex> inside(record->Gate);
        record->Closing = record->Failed = false;
        record->Problem[0] = '\0';
    }
    record->Options = options;
    StartRecordWriter(&record->Writer, {.Platform = WindowsRecordPlatform(),
                                        .Context = const_cast<char*>(record->Options.RecordPath),  // only read
                                        .ProgramName = "zepran.exe",
                                        .Operator = record->Options.Operator,
                                        .Lot = record->Options.Lot,
                                        .WorkOrder = record->Options.WorkOrder});
    char failure[RecordFailureSize];
    if (!PrepareWindowRecordFile(record->Options.RecordPath, failure)) {
        SetProblem(*record, failure);
        std::snprintf(problem, RecordProblemSize, "%s", record->Problem);
        return false;
    }
    StartAttemptRecorder(&record->Recorder, {.UtcMs = UtcNowMs, .MonotonicMs = MonotonicMs}, AttemptRecorded,
                         record);
    // Each attempt's id is drawn as it finds its device.
    SetRecordIdSource(record->Writer.Setup.Platform->RandomBytes, record->Writer.Setup.Context);
    AddAttemptListener(RecordUnderGate, record);
    problem[0] = '\0';
    return true;
}

uint32_t RecordedWorker(WindowRecord* record) {
    try {
        return UpdateWorker();
    } catch (const RecordNotWritten&) {
        // Problem is read outside the gate: this thread wrote it, and after
        // a failure no line is made again.
        CloseTheAdapter();
        HostShowError(record->Problem, RecordProblemCaption);
        HostEndProgram();
        return 1;
    }
}

int FinishWindowRecord(WindowRecord* record, int code, char problem[RecordProblemSize]) {
    problem[0] = '\0';
    const std::lock_guard<std::mutex> inside(record->Gate);
    record->Closing = true;
    AttemptFacts facts;
    if (!record->Failed && TakeInterruptedAttempt(&record->Recorder, &facts) && !WriteLine(*record, facts)) {
        record->Failed = true;
        std::snprintf(problem, RecordProblemSize, "%s", record->Problem);
    }
    return record->Failed ? 1 : code;
}
