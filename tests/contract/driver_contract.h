// The contract every driver backend keeps, written once as a table of checks
// and run against each backend through a small fixture that knows how to
// open a handle, make bytes arrive, and make the far end go away.
#pragma once
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>

#include "driver/driver.h"

namespace contract {

// What one backend's test brings: the backend installed with a far end that
// answers (an adapter, a pseudo-terminal's other side), and ways to act on it.
struct Backend {
    virtual ~Backend() = default;
    // Installs the backend with the far end there; undone by Stop.
    virtual void Start() = 0;
    virtual void Stop() = 0;
    // A handle on the far end, opened by description; null when it failed.
    virtual DriverHandle Open() = 0;
    // Bytes the far end sends on the open handle.
    virtual void Arrive(DriverHandle h, const uint8_t* bytes, uint32_t count) = 0;
    // The far end goes away: the adapter pulled, the other side closed.
    virtual void FarEndGone() = 0;
    // Time passes (virtual or real).
    virtual void Pass(uint32_t ms) = 0;
};

struct Check {
    const char* Name;
    void (*Run)(Backend& backend);
};

extern const Check Checks[];
extern const size_t CheckCount;

inline void PrintTo(const Check& c, std::ostream* os) { *os << c.Name; }

}  // namespace contract

// One test per check of the contract, named <Prefix>.<check>, each on a fresh
// backend of type `BackendType`.
#define DRIVER_CONTRACT_TESTS(Prefix, BackendType)                                             \
    class Prefix : public ::testing::TestWithParam<contract::Check> {};                       \
    TEST_P(Prefix, Holds) {                                                                   \
        BackendType backend;                                                                  \
        backend.Start();                                                                      \
        GetParam().Run(backend);                                                              \
        backend.Stop();                                                                       \
    }                                                                                         \
    INSTANTIATE_TEST_SUITE_P(Contract, Prefix,                                                \
                             ::testing::ValuesIn(contract::Checks,                            \
                                                 contract::Checks + contract::CheckCount),    \
                             [](const auto& info) { return std::string(info.param.Name); })
