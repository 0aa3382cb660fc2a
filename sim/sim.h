// The simulator: the FT232R adapter, the serial line and the devices behind
// it, on a virtual clock (tests) or the real clock (the demo, the stand-in
// DLL, zepran-devsim). It offers a driver backend and, for the virtual clock,
// a host whose boxes are scripted and recorded.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "driver/driver.h"
#include "host/host.h"

namespace sim {

enum class Clock { Virtual, Real };

// ---- The adapter --------------------------------------------------------
struct AdapterConfig {
    bool Present = true;           // plugged in
    uint32_t ListCount = 1;        // what creating the device list reports
    uint32_t DeviceId = 0x04036001;
    uint32_t ZeroIdFetches = 0;    // the first k list fetches show a zero device ID
    bool CreateListFails = false;
    bool GetListFails = false;
    bool OpenFails = false;
    bool FlowControlFails = false;
    bool DataCharacteristicsFails = false;
    bool BaudRateFails = false;
    bool LatencyFails = false;
    bool CharsFails = false;
    uint32_t WriteFailures = 0;    // the next k writes fail (nothing is sent)
    char Serial[16] = "ZS000001";  // the chip's USB serial number, NUL-terminated
};

// ---- The line -----------------------------------------------------------
struct LineConfig {
    bool Echo = true;              // every sent byte comes back at its wire time
    uint32_t BytesPerSecond = 3840;  // 38400 baud 8N1
    uint32_t EchoCutAfter = 0;     // >0: each write echoes only its first k bytes
    bool GarbleEcho = false;       // the echo's last byte comes back altered
    // >0: the next k writes are hit by line noise: one byte (at CorruptAt,
    // taken modulo the write's length) arrives altered at the device, and in
    // the echo, which the line carries back as it is.
    uint32_t CorruptWrites = 0;
    uint32_t CorruptAt = 0;
};

// ---- A device -----------------------------------------------------------
struct DeviceConfig {
    uint16_t HardwareId = 0;
    uint16_t BootloaderId = 0;
    uint16_t SoftwareVersion = 0;
    uint16_t Number1 = 0;
    uint16_t Number2 = 0;
    bool BridgeUnit = false;       // accepts the bridge request, then forwards to
                                   // the downstream device until the next break
    uint32_t ProbeAnswerEvery = 1; // answers one probe in this many; 0 never
    bool AnswersRequests = true;   // false: answers probes only (its identity is never read)
    int32_t RefusedRecord = -1;    // >= 0: the record of this sequence number never takes in
                                   // its flash: each try is refused (R9), nothing staged
    uint32_t ProbeReplyUs = 200;   // processing time of a probe
    uint32_t RequestUs = 1000;     // identity, bridge, refusals and repeated records
    uint32_t RecordWriteUs = 2000; // processing time of one record, plus 10 us a byte
    uint32_t SlowRecordMs = 1800;  // the slow record's erase
    uint32_t FinalRecordMs = 60;
    // Payload bytes of its R1 reply: below 17 the reply stops short of the
    // later words (2: the reply code alone).
    uint32_t IdentityPayloadBytes = 17;
};

// What a device holds and has seen.
struct DeviceState {
    DeviceConfig Config;
    bool Connected = false;
    uint16_t SoftwareVersion = 0;  // what it reports now
    uint32_t Commits = 0;          // images committed
    // The records of the image committed last, in order (bodies as sent).
    std::vector<std::vector<uint8_t>> Committed;
    uint32_t StagedRecords = 0;    // records of the running programming run
    uint32_t ProbesSeen = 0, ProbesAnswered = 0;
    uint32_t RequestsSeen = 0;     // well-formed requests
    uint32_t BadFrames = 0;        // frames that failed their check, partial frames given
                                   // up, runs of stray bytes (none answered)
    uint32_t BreaksSeen = 0;
    uint32_t Refusals = 0;         // R7/R9 replies
};

// ---- Faults on replies ---------------------------------------------------
struct RequestInfo {
    int Device;          // 0 the direct device, 1 the downstream one
    uint8_t Command;
    uint16_t Sequence;
    uint32_t Length;
    uint32_t Repeat;     // 0 the first time this exact frame came, 1 the second …
    uint64_t AtMs;       // virtual or real ms when it was complete
    bool Probe = false;  // the five-byte presence probe rather than a request
};
struct ReplyFault {
    enum Kind {
        None,
        Drop,            // no reply at all
        OtherCommand,    // the reply carries another command byte
        BadCrc,
        WrongLength,     // the length byte is one too many
        WrongCode,       // the reply code's digit is replaced by Code
        Late,            // sent DelayMs later than usual
        Duplicate,       // the reply goes out twice
        NoiseBefore,     // Noise bytes go out before the reply
        LoseByte,        // one byte of the reply (at Position, modulo its length) is lost
    } Kind = None;
    uint32_t DelayMs = 0;
    uint8_t Code = '0';
    uint32_t Position = 0;
    std::vector<uint8_t> Noise;
};
// The member Kind hides its enum type's name inside the struct; declare a
// variable of that type as FaultKind.
using FaultKind = enum ReplyFault::Kind;

// Called for each request a device is about to answer; its result shapes the
// reply. Probes come here too, with the probe's command byte 0x3A (BadCrc,
// WrongLength and WrongCode leave a probe reply as it is).
using ReplyFaultHook = std::function<ReplyFault(const RequestInfo&)>;
// Called when a device has received a complete, well-formed request or a
// probe (before it answers). Tests pull devices or adapters from here.
// Repeat counts identical requests in a row, probes in between not counted;
// for a probe it counts the probes in a row.
using RequestHook = std::function<void(const RequestInfo&)>;

// One write of the program, as the line saw it.
struct WriteSeen {
    uint64_t AtMs;
    uint32_t Length;
    uint8_t First, Command;  // bytes 0 and 1 (0 when shorter)
    bool Probe;              // the five-byte probe
};

// One box the program showed (virtual host).
struct BoxSeen {
    enum Kind { Question, Error } Kind;
    std::string Text, Caption;
    uint64_t AtMs;
    int Answer;  // what the script answered (questions)
};

// What the program has set on the open adapter (the driver's defaults until
// it sets them; back to defaults at every open).
struct AdapterSettings {
    bool Open = false;
    uint32_t BaudRate = 9600;
    uint8_t DataBits = 8, StopBits = 0, Parity = 0;
    uint16_t FlowControl = 0;
    uint8_t LatencyMs = 16;
    uint8_t EventChar = 0;
    bool EventCharEnabled = false;
    uint8_t ErrorChar = 0;
    bool ErrorCharEnabled = false;
    bool BreakOn = false;
};

using BoxKind = enum BoxSeen::Kind;

// One setting call the adapter took, with the values as passed. Flow control:
// mode, XON, XOFF; data characteristics: data bits, stop bits, parity; baud
// rate; latency timer: ms; characters: event character, its enable flag,
// error character, its enable flag. Unused values are 0.
struct SettingMade {
    enum Kind { FlowControl, DataCharacteristics, BaudRate, LatencyTimer, Chars } Kind;
    uint32_t Values[4];
    bool operator==(const SettingMade&) const = default;
};
using SettingKind = enum SettingMade::Kind;
// The settings taken since the adapter was last opened, in the order they
// were made; a call made to fail sets nothing and is not among them.
const std::vector<SettingMade>& SettingsMade();
// A read that asks for more bytes than are waiting waits for them, as the
// vendor's read does without a read timeout (the program never sets one); the
// simulator gives up after this long and returns what came.
constexpr uint32_t ReadStallMs = 10000;

// Driver calls made, by operation.
struct CallCounts {
    uint32_t CreateDeviceList, GetDeviceList, OpenEx, SetFlowControl, SetDataCharacteristics,
        SetBaudRate, SetLatencyTimer, SetChars, GetStatus, Read, Write, SetBreakOn, SetBreakOff,
        GetDeviceInfo, Close;
    uint32_t Total() const;
};

// ---- Set-up ---------------------------------------------------------------
// Everything back to defaults: adapter present, echoing line, no device, no
// hooks, nothing recorded. The virtual clock starts at startMs (ms, may be
// near 2^32 to test the wrap); the real clock ignores it.
void Reset(Clock clock = Clock::Virtual, uint64_t startMs = 1000);
// The simulator's world: its clock, adapter, line and devices, one for the
// process. It is the context of the simulator's driver backend and of its
// virtual host: InstallDriver(sim::Backend(), sim::TheWorld()).
void* TheWorld();
const DriverBackend* Backend();
// Host services on the virtual clock: sleep advances time, boxes are
// answered from the script and recorded, the sweep's ports come from
// SetComPorts. Real-clock front ends bring their own host. Installed with
// TheWorld() as their context.
const HostServices* VirtualHost();

AdapterConfig& Adapter();  // change at will; takes effect at the next call
LineConfig& Line();
void PlugAdapter();        // present again; an open handle stays dead
void PullAdapter();        // gone: the open handle fails every call
const AdapterSettings& Settings();

int PlugDevice(const DeviceConfig& device);  // 0; replaces any device on the line
void PlugBridgedDevices(const DeviceConfig& unit, const DeviceConfig& downstream);
void UnplugDevices();      // the line goes silent; what the devices committed stays
void ReplugDevices();      // the same devices back (their flash kept, runs lost)
DeviceState& Device(int which = 0);

void SetReplyFaultHook(ReplyFaultHook hook);
void SetRequestHook(RequestHook hook);
// Stray bytes reaching the adapter from the line now, all at this moment
// (handed to the receive queue as any arriving bytes are).
void InjectNoise(const std::vector<uint8_t>& bytes);

// ---- Time -----------------------------------------------------------------
uint64_t NowMs();               // the simulator's clock (virtual or real)
uint64_t NowUs();
void AdvanceMs(uint64_t ms);    // virtual clock only
void AdvanceUs(uint64_t us);    // virtual clock only
// Runs `action` once the clock has passed `atMs` (checked at every driver
// call and sleep).
void At(uint64_t atMs, std::function<void()> action);
// Virtual clock: a sleep past this moment throws TimeLimitReached, so that a
// test of an endless loop ends. 0 = no limit.
void SetTimeLimit(uint64_t atMs);
struct TimeLimitReached {};
// Cost of one driver call on the virtual clock, in microseconds (default 10:
// the exchange reads a 2078-byte echo one byte per status query and read, and
// must be through it within its 100 ms window, as on hardware).
void SetCallCostUs(uint32_t us);

// ---- The virtual host's script and record ---------------------------------
void ScriptAnswers(const std::vector<int>& answers);  // then No for ever
const std::vector<BoxSeen>& Boxes();
// How often the program asked to be ended.
uint32_t ExitCommandsPosted();
// The repaint requests taken: as the Windows host does, the virtual host
// takes them only while its window is up (SetWindowUp; down after Reset).
uint32_t RepaintRequests();
void SetWindowUp(bool up);
void SetComPorts(const std::vector<unsigned>& openable);  // default none
uint32_t ComPortsTried();
// Called after each sleep of the virtual host, with the clock already moved.
void SetSleepHook(std::function<void(uint32_t ms)> hook);

// ---- What was seen ---------------------------------------------------------
// The writes that reached the line (a write made to fail is not among them).
const std::vector<WriteSeen>& Writes();
const CallCounts& Calls();
// The simulator's own account: line time of every byte sent and received and
// the devices' processing time, in microseconds.
uint64_t LineBusyUs();
uint64_t DeviceBusyUs();
// The program's last write: when it returned (simulator us; valid until the
// next break), and the line time of the bytes it still had to send then
// (the chip's transmit buffer at most).
uint64_t LastWriteReturnUs();
uint64_t LastWriteTailUs();

// ---- The device alone, for a real line (zepran-devsim) ----------------------
// With Reset(Clock::Real) and a device plugged, these stand in for the
// adapter: bytes the program sent arrive now, the device's answers (and, on an
// echoing line, the echo) are taken as they fall due.
void LineReceive(const uint8_t* bytes, uint32_t count);
uint32_t LineTransmit(uint8_t* out, uint32_t room);
void LineBreak();
// When the next byte falls due for LineTransmit, in simulator microseconds;
// UINT64_MAX when none is pending.
uint64_t NextTransmitUs();

}  // namespace sim
