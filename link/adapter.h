// Finding, opening, configuring and closing the FT232R adapter.
#pragma once
#include "link/driver.h"

// The one handle of the open adapter; null when none is open. Written only by
// OpenAdapter and CloseAdapter.
extern DriverHandle AdapterHandle;

constexpr const char* AdapterDescription = "FT232R USB UART";
constexpr uint32_t LineBaudRate = 38400;
constexpr uint8_t AdapterLatencyMs = 4;
constexpr uint8_t EventCharCr = 13;
constexpr uint32_t BreakPulseMs = 20;
constexpr int DeviceListPasses = 10;
constexpr unsigned LastComPort = 255;

// 0 open and configured; 101 the device list could not be created; 102 the
// open failed. `quiet` hides only the two texts of a failed open.
int OpenAdapter(bool quiet);
// Opens and closes COM1..COM255 in turn; the number that could be opened.
int SweepComPorts();
// 0, or 2 when the driver refused the setting.
int SetAdapterLatency();
int SetAdapterEventChar();
void SendBreakPulse();
void CloseAdapter();

// Back to the state at program start (no adapter open); for tests.
void ResetAdapterState();
