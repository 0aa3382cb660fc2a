// The attempt's outlet: what an update attempt does, told as typed events to
// the listeners a front end attaches (the station's record, --stats, the
// simulated technician, a line trace). The status pane says the same for
// people; listeners never read the core's state nor match pane texts.
//
// How it works: the core calls Tell (through the small helpers below) on the
// worker thread at each step; every attached listener is called in the order
// it was attached, before the core goes on. Nothing listens by default.
//
// A listener runs inside the core's call, so it must not call back into the
// update operations, and it may unwind with the host's stop (host/host.h): a
// front end's listener or sleep may throw its stop out through the core.
// The core therefore holds no resource across a Tell or a sleep that a
// destructor would not give back (the break pulse turns the break off on the
// way out). When a stop unwinds an attempt, no AttemptEnded is told: a front
// end records the interruption from what it was told last.
#pragma once
#include <cstddef>
#include <cstdint>

// Why a try of an exchange, or an attempt, failed. One list, used by the
// record, the overview and the report alike; CauseName gives the record's
// word for each.
enum class Cause : uint8_t {
    None,         // nothing failed
    NoEcho,       // "no_echo": nothing came back on a line that echoes
    NoReply,      // "no_reply": the echo came (or none is awaited), no reply frame in time
    FrameCheck,   // "frame_check": a reply frame came, its CRC or length was wrong
    Refused,      // "refused": a valid reply with another code
    AdapterGone,  // "adapter_gone": a driver call failed
    Interrupted,  // "interrupted": the run was stopped
};
const char* CauseName(Cause cause);

// Why the core sleeps: one reason for each place in the core that sleeps.
// Every sleep is told first (SleepTold) with its reason and length.
enum class SleepReason : uint8_t {
    AdapterPoll,         // control: between the quiet polls for an adapter
    BreakPulse,          // link: the line held in break
    AfterBridgeBreak,    // control: the rest after the second break pulse
    NoAdapterRest,       // link: an exchange asked for with no adapter open
    EchoPoll,            // link: waiting for the echo, between reads
    ReplyPoll,           // link: waiting for the reply, between reads
    ExchangeRest,        // link: the rest after every exchange
    ProbeRead,           // link: between a probe and the read of its answers
    DetectionTurn,       // link: between the probes of a detection window
    DisconnectPause,     // link: between the groups of probes of the unplug wait
    EchoWatchPoll,       // link: the adapter check's wait for the probe's echo
    RecordRetryPause,    // protocol: after a failed try of a record
    FinalRetryPause,     // protocol: after a failed try of the final record
    AfterErrorPause,     // control: the worker keeps a failure's texts readable
};
constexpr int SleepReasonCount = int(SleepReason::AfterErrorPause) + 1;
const char* SleepReasonName(SleepReason reason);

enum class AttemptEventKind : uint8_t {
    AttemptStarted,     // the attempt begins with its wait for an adapter
    AdapterOpened,      // Adapter: the adapter is open and configured
    DeviceFound,        // Found: detection saw the device on the line
    IdentityRead,       // Identity: what the device reported
    BridgeTaken,        // the unit took the bridge request: until BridgedDone,
                        // what is told concerns the device behind it
    BridgedDone,        // End: the device behind the bridge is finished
    ImageChosen,        // Image: the catalogue image to program
    RecordSent,         // Record: a record (or the final record) acknowledged
    RecordRetried,      // Record: a try of it failed, and why; another follows
                        // unless it was the last
    TryUnanswered,      // Wait: an exchange ended without an acceptable reply
    SleepTold,          // Pause: the core is about to sleep
    Progress,           // Percent: the programming percentage shown
    AttemptEnded,       // End: the attempt returned its result
    OutcomeShown,       // End: the worker showed the attempt's outcome texts
    WaitingForUnplug,   // the worker waits for the device to be unplugged
    DeviceUnplugged,    // three probes in a row went unanswered
    QuestionAsked,      // "Update another device?" is asked
    QuestionAnswered,   // Answer: the answer it got
};

struct OpenedAdapter {
    char SerialNumber[16];  // as the driver's device list gives them, NUL-terminated
    char Description[64];
    bool operator==(const OpenedAdapter&) const = default;
};

// The identity text as the pane's ID line shows it: "(02024:00001) H:1A01 B:0207 S:0212".
constexpr size_t IdentityTextSize = 35;
struct ReadIdentity {
    uint16_t HardwareId, BootloaderId, SoftwareVersion, Number1, Number2;
    char Text[IdentityTextSize];
};

struct ChosenImage {
    int Slot;
    char Name[16];         // the slot's name, NUL-terminated
    uint8_t Major, Minor;  // the displayed version
    uint8_t Sha256[32];    // of the image's bytes (its file: header and records)
};

struct RecordTry {
    uint32_t Index;  // the record's position in the image's walk, from 0
    uint8_t Kind;    // the record's type
    bool Final;      // the final record, sent after the identity was read again
    uint8_t Try;     // 1 for the first try
    Cause Why;       // RecordRetried: why the try failed
};

struct UnansweredTry {
    uint32_t WaitedMs;  // the windows it waited out: the echo window (when an
                        // echo was awaited and none came) and the reply timeout
    Cause Why;
};

struct HostPause {
    SleepReason Reason;
    uint32_t Ms;
};

// DeviceFound: the attempt's record id, drawn as detection found the device,
// so that its line trace, its record line and every other listener name the
// attempt alike. None when no source is installed, or the source gave none.
struct FoundDevice {
    bool HasRecordId;
    uint8_t RecordId[16];  // random bytes; the record writes them as 32 hex digits
};

struct AttemptEnd {
    int Result;  // the attempt's result (control/attempt.h)
    Cause Why;   // for a failure: the cause of the try that decided it
};

struct AttemptEvent {
    AttemptEventKind Kind;
    union {
        OpenedAdapter Adapter;
        ReadIdentity Identity;
        FoundDevice Found;
        ChosenImage Image;
        RecordTry Record;
        UnansweredTry Wait;
        HostPause Pause;
        int Percent;
        AttemptEnd End;
        int Answer;  // QuestionAnswered: AnswerYes (6) or another value
    };
};

// A listener is a function and the context it is called with: the same
// function with two contexts is two listeners.
using AttemptListener = void (*)(void* context, const AttemptEvent& event);

// At most this many listeners at once.
constexpr int MaxAttemptListeners = 8;
// Attaches a listener (once; attaching it again changes nothing); false when
// all places are taken.
bool AddAttemptListener(AttemptListener listener, void* context);
void RemoveAttemptListener(AttemptListener listener, void* context);
// Every listener, and the source of record ids below, removed.
void RemoveAllAttemptListeners();

// Where record ids come from: 16 bytes of the system's random source, false
// when it gives none. The front end installs it with a context of its own;
// none by default (DeviceFound then carries no id).
using RecordIdSource = bool (*)(void* context, uint8_t out[16]);
void SetRecordIdSource(RecordIdSource source, void* context);

// Tells every listener, in the order they were attached.
void Tell(const AttemptEvent& event);
// The events without data, and the common ones with theirs.
void TellStep(AttemptEventKind kind);
void TellEnd(AttemptEventKind kind, int result, Cause why);
void TellSleep(SleepReason reason, uint32_t ms);
// DeviceFound, with a record id freshly drawn from the installed source.
void TellDeviceFound();
