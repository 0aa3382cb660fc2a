// Which attempts a report covers: those that ended in a span of time, of
// some machines, stations, lots or scanned units. Every bound left out lets all through.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "report/attempts.h"

struct Filters {
    bool HasSince = false, HasUntil = false;
    int64_t SinceMs = 0;  // an attempt that ended at this time or later
    int64_t UntilMs = 0;  // an attempt that ended before this time
    // Each list, when not empty: an attempt matching one of its names.
    std::vector<std::string> Hosts;
    std::vector<std::string> Stations;  // a station's name or its label
    std::vector<std::string> Lots;
    std::vector<std::string> Operators;
    std::vector<std::string> WorkOrders;
    // A device by its numbers (`number1:number2`) or by its id_text; an
    // attempt on it, or with it behind the bridge.
    struct Device {
        bool ByNumbers = false;
        uint32_t Key = 0;    // number1 << 16 | number2
        std::string IdText;  // without ByNumbers
    };
    std::vector<Device> Devices;
    std::vector<std::string> Units;  // a scanned unit serial
    // Simulated attempts (a line of --simulate) count as real ones; without
    // it they count in no figure.
    bool IncludeSimulated = false;
};

// "2024:7" (or the id_text as the record writes it) into a device filter;
// false for a text that is neither numbers nor an id_text.
bool ParseDeviceFilter(const std::string& text, Filters::Device& d);

bool Passes(const Attempt& a, const Filters& f);
// The attempts of `set` that pass, in the order of their end (then start,
// then where they were read), which is the order the figures count in;
// `simulated` (when given) the simulated attempts that passed every other
// filter: left out, or with IncludeSimulated counted.
std::vector<const Attempt*> SelectAttempts(const RecordSet& set, const Filters& f, long* simulated = nullptr);
