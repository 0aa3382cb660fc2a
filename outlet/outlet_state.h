// The attempt outlet's state: the listeners attached, in the order they were,
// and the source of record ids. Program start: none of either.
#pragma once
#include "outlet/attempt_events.h"

struct AttachedListener {
    AttemptListener Listener;
    void* Context;
    bool operator==(const AttachedListener&) const = default;
};

struct OutletState {
    AttachedListener Listeners[MaxAttemptListeners] = {};
    int ListenerCount = 0;
    RecordIdSource IdSource = nullptr;
    void* IdContext = nullptr;

    bool operator==(const OutletState&) const = default;
};
extern OutletState Outlet;
