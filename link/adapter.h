// Finding, opening, configuring and closing the FT232R adapter.
#pragma once
#include "driver/driver.h"

#include "outlet/attempt_events.h"

constexpr const char* AdapterDescription = "FT232R USB UART";
constexpr uint32_t LineBaudRate = 38400;
constexpr uint8_t AdapterLatencyMs = 4;
constexpr uint8_t EventCharCr = 13;
constexpr uint32_t BreakPulseMs = 20;
constexpr int DeviceListPasses = 10;
constexpr unsigned LastComPort = 255;

// What OpenAdapter returns.
enum class OpenAdapterResult : int {
    AdapterOpen = 0,          // open and configured
    DeviceListFailed = 101,   // the device list could not be created
    AdapterOpenFailed = 102,  // the open failed
};
// What SetAdapterLatency and SetAdapterEventChar return (the attempt ignores it).
enum class AdapterSettingResult : int {
    SettingTaken = 0,    // the driver took the setting
    SettingRefused = 2,  // the driver refused it
};

// `quiet` hides only the two texts of a failed open. An open adapter is told
// to the attempt's listeners (AdapterOpened) with its serial number and
// description from the device list the open fetched.
OpenAdapterResult OpenAdapter(bool quiet);
// Opens and closes COM1..COM255 in turn; the number that could be opened.
int SweepComPorts();
AdapterSettingResult SetAdapterLatency();
AdapterSettingResult SetAdapterEventChar();
// Break on, the pulse's sleep, break off (each driver call only while an
// adapter is open). The break is turned off also when the sleep unwinds.
void SendBreakPulse();
void CloseAdapter();
