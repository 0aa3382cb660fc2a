// The presence probe, detection windows, the device search and the wait for
// the device to be unplugged.
#pragma once
#include <cstdint>

extern const uint8_t ProbeFrame[5];

constexpr uint32_t ProbeReadDelayMs = 20;
constexpr uint32_t WindowProbeDelayMs = 6;
constexpr uint32_t DetectionWindowMs = 2500;
constexpr uint32_t PromptIntervalMs = 500;
constexpr int RepliesNeeded = 4;
constexpr uint32_t ProbeReadSize = 260;
constexpr uint32_t DisconnectPauseMs = 100;
constexpr int UnansweredProbesForGone = 3;

// What ProbeDevice, AwaitDevice and SearchDevice return.
enum class DetectionResult : int {
    DeviceDetected = 0,     // a probe reply seen; four in one window; detected in a window
    DeviceNotDetected = 1,  // not (timeout or link fault); an attempt then repeats silently
};

// DeviceDetected when a probe reply was seen.
DetectionResult ProbeDevice();
// One detection window: DeviceDetected once four replies were seen.
DetectionResult AwaitDevice();
// Up to n windows; DeviceDetected in one of them, else DeviceNotDetected.
DetectionResult SearchDevice(int n);
// Returns once three probes in a row went unanswered.
void WaitForDisconnect();

// The adapter check's look at the line: the probe sent once and its echo
// awaited for the echo window, with nothing on the pane.
enum class ProbeEchoResult : int {
    ProbeEchoed = 0,       // the probe came back whole
    ProbeNotEchoed = 1,    // not within the echo window
    ProbeSendFailed = 2,   // a driver call failed
};
ProbeEchoResult WatchProbeEcho();
