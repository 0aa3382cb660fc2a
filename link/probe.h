// The presence probe, detection windows, the device search and the wait for
// the device to be unplugged.
#pragma once
#include <cstdint>

extern const uint8_t ProbeFrame[5];
extern int SpinnerIndex;

constexpr uint32_t ProbeReadDelayMs = 20;
constexpr uint32_t WindowProbeDelayMs = 6;
constexpr uint32_t DetectionWindowMs = 2500;
constexpr uint32_t PromptIntervalMs = 500;
constexpr int RepliesNeeded = 4;
constexpr uint32_t ProbeReadSize = 260;
constexpr uint32_t DisconnectPauseMs = 100;
constexpr int UnansweredProbesForGone = 3;

// 0 a probe reply was seen, 1 not.
int ProbeDevice();
// One detection window: 0 four replies seen, 1 not (timeout or link fault).
int AwaitDevice();
// Up to n windows; 0 detected, 1 not.
int SearchDevice(int n);
// Returns once three probes in a row went unanswered.
void WaitForDisconnect();

void ResetProbeState();
