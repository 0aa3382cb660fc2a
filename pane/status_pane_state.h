// The status pane's state: the pane itself, its change count and its
// observer. Read the pane only through SnapshotStatusPane while another
// thread may write; the guard that makes each write whole sits beside this
// state in status_pane.cpp.
#pragma once
#include <cstdint>

#include "pane/status_pane.h"

struct StatusPaneState {
    StatusPaneStore StatusPane = {};
    uint32_t ChangeCount = 0;  // goes up with every write that changed the pane
    StatusPaneObserver Observer = nullptr;
    void* ObserverContext = nullptr;

    bool operator==(const StatusPaneState&) const = default;
};
extern StatusPaneState Pane;
