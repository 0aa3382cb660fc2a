// The adapter check's steps, for a front end's check of adapter, cable and
// line without programming (zepran --check-adapter): the adapter opened and
// set up as an update does it, the probe's echo watched, one detection
// window and the identity request. What the steps write to the pane is the
// front end's to show or ignore.
#pragma once
#include <cstdint>

#include "outlet/attempt_events.h"

// The line an update sets up, for a check that compares what it finds.
struct WantedLineSettings {
    uint32_t BaudRate;
    uint8_t DataBits, StopBits, Parity;  // the driver's codes: 8, 0 (one), 0 (none)
    uint16_t FlowControl;                // 0: none
    uint8_t LatencyMs;
    uint8_t EventChar;                   // carriage return, enabled
    bool ErrorCharEnabled;               // false
};
extern const WantedLineSettings WantedLine;

// The description the adapter is opened by, and the windows the check waits.
extern const char* const CheckedAdapterDescription;
extern const uint32_t CheckEchoWindowMs;
extern const uint32_t CheckDetectionWindowMs;
extern const int CheckIdentityTries;

enum class CheckOpenResult : int {
    CheckAdapterOpen = 0,
    CheckDeviceListFailed = 101,  // the device list could not be created
    CheckAdapterNotOpened = 102,  // the open failed
};
// Opens the adapter as an attempt does (quietly), and says what it is.
CheckOpenResult OpenCheckedAdapter(OpenedAdapter* adapter);
// The latency timer and the event character, as an attempt sets them after the open.
void SetUpCheckedLine();

enum class CheckEchoResult : int {
    CheckEchoed = 0,      // the probe came back whole within the echo window
    CheckNotEchoed = 1,   // it did not
    CheckSendFailed = 2,  // a driver call failed
};
CheckEchoResult WatchCheckedEcho();

// One detection window; true when the device answered.
bool LookForDevice();
// The identity request with its tries; true with what the device reported.
bool ReadCheckedIdentity(ReadIdentity* identity);

// What an update would do with the device whose identity was just read:
// the catalogue image it would program, nothing (the device runs that
// image's version already), or nothing for want of an image. The same
// choice an update makes, nothing sent.
enum class CheckVerdict : int { WouldProgram, UpToDate, NoImage };
struct CheckedFirmware {
    CheckVerdict Verdict;
    char Name[16];         // WouldProgram: the image's name, NUL-terminated
    uint8_t Major, Minor;  // and its displayed version
};
CheckedFirmware ChooseCheckedFirmware();
void CloseCheckedAdapter();
