// The driver seam's state: the backend every operation goes to and the
// context it is called with. Program start: none installed.
#pragma once
#include "driver/driver.h"

struct DriverSeamState {
    const DriverBackend* Backend = nullptr;
    void* Context = nullptr;

    bool operator==(const DriverSeamState&) const = default;
};
extern DriverSeamState DriverSeam;
