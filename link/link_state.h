// The link's state: the open adapter, the one request and the one reply of
// the frame exchange, the line's mode and fault, and the detection prompt's
// spinner. One instance, Link, for the process: the program has one adapter
// and one device at a time. Program start: the values below.
#pragma once
#include <cstdint>

#include "driver/driver.h"
#include "link/exchange.h"
#include "outlet/attempt_events.h"

struct LinkState {
    // The one handle of the open adapter; null when none is open. Written
    // only by OpenAdapter and CloseAdapter.
    DriverHandle AdapterHandle = nullptr;
    // What the last successful open told of the adapter (AdapterOpened).
    OpenedAdapter OpenedAdapterFacts = {};

    // The single outgoing request: a caller copies its request into TxFrame,
    // sets TxLength and calls Transact.
    uint8_t TxFrame[FrameBufferSize] = {};
    uint32_t TxLength = 0;
    // The single reply capture: after ReplyAccepted the descrambled payload
    // starts at RxBuffer[3].
    uint8_t RxBuffer[FrameBufferSize] = {};
    uint32_t RxCount = 0;

    // Read by Transact; cleared and toggled only by GetDeviceInfo.
    int NoEchoMode = 0;
    // Cleared by every successful open, raised by a failed write in Transact
    // and by a failed adapter check in AwaitDevice, read only by AwaitDevice.
    int LinkFault = 0;
    // Why the last Transact did not end with ReplyAccepted (None when it did).
    Cause TransactCause = Cause::None;
    // A driver call of the running exchange failed: the adapter is gone.
    bool DriverCallFailed = false;
    // Where Transact drains what waits before a request; never read.
    uint8_t DrainScratch[FrameBufferSize] = {};

    // The character the "Reconnect device please." prompt shows last, 0..3.
    int SpinnerIndex = 0;

    bool operator==(const LinkState&) const = default;
};
extern LinkState Link;

// Back to program start: no adapter open, empty frames, the echoing mode.
void ResetLinkState();
