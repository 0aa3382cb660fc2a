// The host seam's state: the services installed and their context.
// Program start: none installed.
#pragma once
#include "host/host.h"

struct HostSeamState {
    const HostServices* Services = nullptr;
    void* Context = nullptr;

    bool operator==(const HostSeamState&) const = default;
};
extern HostSeamState HostSeam;
