// What the program says when it cannot get what it needs to run (a
// descriptor, memory, a thread, a process): one line "zepran: could not
// start: CALL: REASON", and exit status 1, never a loop or an abort.
#pragma once
#include <exception>
#include <string>

// Sets memory aside for the way out: the first allocation that fails gives
// it back and throws std::bad_alloc, so that saying why and ending in order
// still find the little memory they need. Called once, at the start.
void KeepMemoryReserve();

// "CALL: the system's text for `error`", e.g. "pipe2: Too many open files".
std::string FailedCall(const char* call, int error);
// What an exception of the library says of a resource it could not get:
// "out of memory" for std::bad_alloc, the system's text otherwise.
std::string FailureText(const std::exception& e);
