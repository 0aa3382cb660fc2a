// The Windows program's record (--record FILE): one line per attempt past
// detection, gathered by the portable recorder from the attempt's events and
// made by the portable formatter (docs/record.md), appended by the Windows
// file operations before the next attempt starts. Closing the window during
// an attempt records it as interrupted; a line that cannot be written shows
// "The record FILE cannot be written: REASON" and ends the program with
// status 1, with no "Update done o.k." for that attempt.
#pragma once
#include <cstddef>
#include <cstdint>
#include <mutex>

#include "app/window_options.h"
#include "record/attempt_recorder.h"
#include "record/record_writer.h"

// "The record FILE cannot be written: REASON" fits this, NUL included; the
// error box that shows it has this caption, as the program's other error box.
constexpr size_t RecordProblemSize = 2048;
constexpr const char* RecordProblemCaption = "Error";

// What the worker and the window thread share of the record: the gate, the
// recorder inside it, whether the window thread has taken over or a line
// could not be written, and the writer of the lines. Owned by the entry
// point for the program's run.
struct WindowRecord {
    WindowOptions Options;
    std::mutex Gate;
    // Under the gate:
    bool Closing = false;  // the window thread has taken over; the worker records nothing more
    bool Failed = false;   // a line could not be written; Problem says why
    char Problem[RecordProblemSize] = "";
    AttemptRecorder Recorder;
    RecordWriter Writer;  // what the lines say of their writer, and the line
};

// Before the worker starts: checks that a line can go to the file (creating
// it) and attaches the record's listener. False with the problem to show.
bool StartWindowRecord(WindowRecord* record, const WindowOptions& options, char problem[RecordProblemSize]);

// The worker loop with a record, until a line cannot be written; then the
// adapter is closed, the problem shown in the error box owned by the main
// window, the program ended, and 1 returned.
uint32_t RecordedWorker(WindowRecord* record);

// On the window thread once the message loop has ended, before the program
// ends and the worker with it: an attempt past detection that has not ended
// is recorded as interrupted (exactly once: the worker records nothing more
// from here on). Returns the program's exit status: `code`, or 1 when a line
// could not be written; the problem, if one arises here, in `problem`
// (empty: none to show).
int FinishWindowRecord(WindowRecord* record, int code, char problem[RecordProblemSize]);
