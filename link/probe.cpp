// The presence probe, detection windows, the device search and the wait for
// the device to be unplugged.
#include "link/probe.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "pane/status_pane.h"
#include "link/adapter.h"
#include "driver/driver.h"
#include "link/exchange.h"
#include "link/link_state.h"
#include "link/pause.h"
#include "host/host.h"

const uint8_t ProbeFrame[5] = {0x35, 0x3A, 0xF0, 0x01, 0x64};

namespace {
constexpr char SpinnerChars[] = "/-\\|";
constexpr uint8_t ProbeCommand = 0x3A;

void PutProbeInTxFrame() {
    std::memcpy(Link.TxFrame, ProbeFrame, sizeof ProbeFrame);
    Link.TxLength = sizeof ProbeFrame;
}

void SendProbe() {
    uint32_t written = 0;
    DrvWrite(Link.AdapterHandle, Link.TxFrame, Link.TxLength, &written);  // a failed write is not counted here
}

// One status query and one read of what is waiting (at most 260 bytes); the
// number of probe replies (0xAC 0x3A pairs) in what was read.
int ReadAndCountReplies() {
    uint32_t rx = 0, tx = 0, events = 0;
    if (DrvGetStatus(Link.AdapterHandle, &rx, &tx, &events) != DriverOk || rx == 0) return 0;
    uint8_t scratch[ProbeReadSize];
    const uint32_t wanted = std::min(rx, ProbeReadSize);
    uint32_t got = 0;
    if (DrvRead(Link.AdapterHandle, scratch, wanted, &got) != DriverOk) return 0;
    got = std::min(got, wanted);  // never trust a count beyond what was asked for
    int replies = 0;
    for (uint32_t k = 0; k + 1 < got; ++k)
        if (scratch[k] == ProbeReplyStartByte && scratch[k + 1] == ProbeCommand) ++replies;
    return replies;
}
}  // namespace

DetectionResult ProbeDevice() {
    DrainReceive();
    PutProbeInTxFrame();
    // Without an adapter nothing can answer; the probe still takes its time.
    if (Link.AdapterHandle) SendProbe();
    Pause(SleepReason::ProbeRead, ProbeReadDelayMs);
    if (!Link.AdapterHandle) return DetectionResult::DeviceNotDetected;
    return ReadAndCountReplies() > 0 ? DetectionResult::DeviceDetected : DetectionResult::DeviceNotDetected;
}

DetectionResult AwaitDevice() {
    const uint32_t windowStart = HostTickCount();
    uint32_t promptTime = windowStart;
    int replies = 0;
    DrainReceive();
    PutProbeInTxFrame();
    for (;;) {
        if (Link.AdapterHandle) SendProbe();
        Pause(SleepReason::DetectionTurn, WindowProbeDelayMs);
        const int found = Link.AdapterHandle ? ReadAndCountReplies() : 0;
        for (int k = 0; k < found; ++k) {
            promptTime = HostTickCount();
            if (++replies >= RepliesNeeded) {
                DrainReceive();
                return DetectionResult::DeviceDetected;
            }
        }
        // The prompt time moves in fixed steps, so a late turn is followed by
        // prompts on the next turns until it has caught up.
        if (uint32_t(HostTickCount() - promptTime) >= PromptIntervalMs) {
            promptTime += PromptIntervalMs;
            if (++Link.SpinnerIndex == 4) Link.SpinnerIndex = 0;
            char prompt[64];
            std::snprintf(prompt, sizeof prompt, "Reconnect device please. (%c)",
                          SpinnerChars[Link.SpinnerIndex]);
            ReplaceStatusLine(prompt);
        }
        uint32_t type = 0, id = 0;
        char serial[16], description[64];
        if (!Link.AdapterHandle ||
            DrvGetDeviceInfo(Link.AdapterHandle, &type, &id, serial, description) != DriverOk)
            Link.LinkFault = 1;  // the adapter is gone (or was never open): end the window
        if (uint32_t(HostTickCount() - windowStart) >= DetectionWindowMs || Link.LinkFault != 0)
            return DetectionResult::DeviceNotDetected;
    }
}

DetectionResult SearchDevice(int n) {
    AppendStatusLine("Device searching...");
    DetectionResult result = AwaitDevice();
    while (result != DetectionResult::DeviceDetected) {
        if (--n <= 0) {
            AppendStatusLine("Device not detected.");
            return result;
        }
        result = AwaitDevice();
    }
    AppendStatusLine("Device detected.");
    return DetectionResult::DeviceDetected;
}

void WaitForDisconnect() {
    for (;;) {
        Pause(SleepReason::DisconnectPause, DisconnectPauseMs);
        bool answered = false;
        for (int k = 0; k < UnansweredProbesForGone && !answered; ++k)
            answered = ProbeDevice() == DetectionResult::DeviceDetected;
        if (!answered) return;
    }
}

ProbeEchoResult WatchProbeEcho() {
    DrainReceive();
    if (!Link.AdapterHandle) return ProbeEchoResult::ProbeSendFailed;
    uint32_t written = 0;
    if (DrvWrite(Link.AdapterHandle, ProbeFrame, sizeof ProbeFrame, &written) != DriverOk)
        return ProbeEchoResult::ProbeSendFailed;
    const uint32_t windowStart = HostTickCount();
    uint8_t seen[ProbeReadSize];
    uint32_t count = 0;
    for (;;) {
        uint32_t rx = 0, tx = 0, events = 0;
        if (DrvGetStatus(Link.AdapterHandle, &rx, &tx, &events) != DriverOk)
            return ProbeEchoResult::ProbeSendFailed;
        if (rx > 0) {
            uint8_t chunk[ProbeReadSize];
            uint32_t got = 0;
            const uint32_t wanted = std::min(rx, ProbeReadSize);
            if (DrvRead(Link.AdapterHandle, chunk, wanted, &got) != DriverOk)
                return ProbeEchoResult::ProbeSendFailed;
            for (uint32_t k = 0; k < got && k < wanted; ++k) {
                if (count == sizeof seen) std::memmove(seen, seen + 1, --count);  // keep the tail
                seen[count++] = chunk[k];
            }
            for (uint32_t k = 0; k + sizeof ProbeFrame <= count; ++k)
                if (std::memcmp(seen + k, ProbeFrame, sizeof ProbeFrame) == 0)
                    return ProbeEchoResult::ProbeEchoed;
        }
        if (uint32_t(HostTickCount() - windowStart) > EchoWindowMs) return ProbeEchoResult::ProbeNotEchoed;
        Pause(SleepReason::EchoWatchPoll, 1);
    }
}
