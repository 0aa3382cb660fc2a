// The ports as the modes name them: every FT232R adapter the kernel shows
// (for station mode's --all and the adapter check's), each named by its
// stable /dev/serial/by-id/ path, and whether two port paths lead to one
// device.
#pragma once
#include <cstddef>

#include "record/attempt_record.h"

constexpr size_t StationNameSize = MaxStationName + 1;  // a port path, or sim-N

struct FoundAdapter {
    char Name[StationNameSize];       // the by-id path; /dev/ttyUSBn when udev made none
    char Serial[AdapterSerialSize];   // the USB serial number
};

// The FT232R adapters there now (platform/linux/adapters.h), ordered by
// serial number; returns how many were written into `out` (at most `room`).
int FindAdapters(FoundAdapter* out, int room);

// True when both paths name one device (the same device number), or, where
// either does not exist (yet), when they are the same text.
bool SamePort(const char* a, const char* b);
