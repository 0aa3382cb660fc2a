// The three standard descriptors made safe before the program opens
// anything: one that is closed gets /dev/null in its place, so that no file
// the program opens later (a record, a lock, a port) takes its number and
// receives the output meant for it.
#pragma once

// Which of the standard descriptors were closed at the start.
struct StandardFds {
    bool InputClosed, OutputClosed, ErrorClosed;
    bool Filled;  // false when /dev/null could not be put in place (errno tells why)
};

StandardFds FillClosedStandardFds();
