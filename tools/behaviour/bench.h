// The situations the harness runs the worker through, on the virtual clock:
// the line and devices of each, and the technician at the bench, who unplugs
// a device a while after the pane asks for it, answers No, and pulls or plugs
// what the situation calls for. Each ends with the worker's return, or at a
// time limit where the worker would go on for ever.
#pragma once
#include <cstdint>
#include <string>

namespace behaviour {

struct Bench {
    const char* Name;
    const char* Summary;
    void (*SetUp)();                          // after sim::Reset: line, devices, plans
    void (*OnPane)(const std::string& text);  // the technician's reactions, beyond the common ones
    uint32_t TimeLimitMs;                     // from the start
};

extern const Bench Benches[];
extern const int BenchCount;
const Bench* FindBench(const char* name);

// The technician's reactions: the common ones, then the bench's own.
void TechnicianSees(const Bench& bench, const std::string& text);

}  // namespace behaviour
