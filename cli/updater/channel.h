// What the worker thread hands the main thread: pane writes for the log,
// repaint requests, the boxes (a block to print, a question to answer) and
// the worker's end. The worker waits for a box to be dealt with; the main
// thread alone writes to the terminal.
#pragma once
#include <string>

#include "base/by_name.h"

struct PosixHost;

enum class EventKind { PaneWrite, Block, Question, WorkerDone };

// Filled by name only: Clear and Replaced are two bools side by side.
struct ChannelEvent {
    FilledByName ByName = {};
    EventKind Kind = EventKind::PaneWrite;
    bool Clear = false;     // PaneWrite: the pane was cleared (Text empty)
    bool Replaced = false;  // PaneWrite: ReplaceStatusLine rather than AppendStatusLine
    std::string Text = {}, Caption = {};
    int Code = 0;           // WorkerDone: the exit status
};

// ---- The worker's side ------------------------------------------------------
void PostPaneWrite(const char* text, bool replaced);  // text null: a clear
void PostRepaint();
// Both return once the main thread has dealt with the box; both throw
// HostStop when a stop is requested of `host` meanwhile.
void ShowBlockAndWait(const PosixHost* host, const char* caption, const char* text);
int AskAndWait(const PosixHost* host, const char* text, const char* caption);
void PostWorkerDone(int code);

// ---- The main thread's side ---------------------------------------------------
// Readable whenever something was posted; read it empty with DrainWakeFd.
int ChannelWakeFd();
void DrainWakeFd();
bool TakeRepaintRequest();
bool NextEvent(ChannelEvent* event);
void BlockShown();
void AnswerQuestion(int answer);
