// The one thread that writes the updater's output (stdout, stderr and the
// terminal's restore), so that a blocked terminal or a pipe nobody reads
// holds up neither the update, nor the main loop, nor a signal. Lines wait
// in order up to a bound; past it the oldest are dropped, and the output
// says how many once it moves again.
#pragma once
#include <cstddef>
#include <string>

// About 1 MB of output may wait for a blocked stdout.
constexpr size_t WriterQueueLimit = 1 << 20;

// From now on WriteOut and WriteErr queue for the writer thread; false when
// no thread could be had (they then go on writing at once, from the caller).
bool StartWriter();
bool WriterStarted();
// Queues `text` for `fd`; never blocks.
void QueueWrite(int fd, std::string text);
// Queues `action` to run on the writer thread after everything queued
// before it has been written (the terminal's restore).
void QueueAction(void (*action)());
// Waits until everything queued has been written and done, at most `ms`
// milliseconds; true when it has.
bool FlushWriter(int ms);
// How long the output gets at an end that does not wait for all of it (a
// signal, a resource that could not be had): a signal is acted on within
// 300 ms.
constexpr int ExitFlushMs = 80;
// Waits for everything queued without a bound, but gives up once SIGINT,
// SIGTERM, SIGHUP or SIGQUIT is read from `signalFd`: 0 when all was
// written, else that signal.
int FlushUnlessStopped(int signalFd);
// Whether a write to stdout failed for good (a full disk, a closed pipe), or
// the output was marked lost.
bool StdoutWriteFailed();
// The output counts as not written (stdout or stderr was closed at the start).
void MarkOutputFailed();
