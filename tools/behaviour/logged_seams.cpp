// The logging driver backend, host services, pane observer and attempt
// listener of the harness. Each is written once, without a context;
// seam_shapes.h fits them to the tree's seams.
#include "tools/behaviour/logged_seams.h"

#include "tools/behaviour/call_lines.h"
#include "tools/behaviour/log_text.h"
#include "tools/behaviour/seam_shapes.h"

namespace behaviour {
namespace {

void (*OnPane)(const std::string&) = nullptr;
uint32_t ExitsLogged = 0;

// ---- The driver -------------------------------------------------------------
DriverStatus CreateDeviceList(uint32_t* count) {
    const DriverStatus s = CallSimDriver(&DriverBackend::CreateDeviceList, count);
    LogCreateDeviceList(s, count);
    return s;
}

DriverStatus GetDeviceList(DeviceListNode* nodes, uint32_t* count) {
    const uint32_t room = count ? *count : 0;
    const DriverStatus s = CallSimDriver(&DriverBackend::GetDeviceList, nodes, count);
    LogGetDeviceList(s, nodes, count != nullptr, room, count);
    return s;
}

DriverStatus OpenEx(const char* description, uint32_t flags, DriverHandle* handle) {
    const DriverStatus s = CallSimDriver(&DriverBackend::OpenEx, description, flags, handle);
    LogOpenEx(s, description, flags, handle);
    return s;
}

DriverStatus SetFlowControl(DriverHandle h, uint16_t mode, uint8_t xon, uint8_t xoff) {
    const DriverStatus s = CallSimDriver(&DriverBackend::SetFlowControl, h, mode, xon, xoff);
    LogSetFlowControl(s, h, mode, xon, xoff);
    return s;
}

DriverStatus SetDataCharacteristics(DriverHandle h, uint8_t bits, uint8_t stopBits, uint8_t parity) {
    const DriverStatus s = CallSimDriver(&DriverBackend::SetDataCharacteristics, h, bits, stopBits, parity);
    LogSetDataCharacteristics(s, h, bits, stopBits, parity);
    return s;
}

DriverStatus SetBaudRate(DriverHandle h, uint32_t baud) {
    const DriverStatus s = CallSimDriver(&DriverBackend::SetBaudRate, h, baud);
    LogSetBaudRate(s, h, baud);
    return s;
}

DriverStatus SetLatencyTimer(DriverHandle h, uint8_t ms) {
    const DriverStatus s = CallSimDriver(&DriverBackend::SetLatencyTimer, h, ms);
    LogSetLatencyTimer(s, h, ms);
    return s;
}

DriverStatus SetChars(DriverHandle h, uint8_t eventChar, uint8_t eventEnabled, uint8_t errorChar,
                      uint8_t errorEnabled) {
    const DriverStatus s =
        CallSimDriver(&DriverBackend::SetChars, h, eventChar, eventEnabled, errorChar, errorEnabled);
    LogSetChars(s, h, eventChar, eventEnabled, errorChar, errorEnabled);
    return s;
}

DriverStatus GetStatus(DriverHandle h, uint32_t* rxQueue, uint32_t* txQueue, uint32_t* events) {
    const DriverStatus s = CallSimDriver(&DriverBackend::GetStatus, h, rxQueue, txQueue, events);
    LogGetStatus(s, h, rxQueue, txQueue, events);
    return s;
}

DriverStatus Read(DriverHandle h, void* buffer, uint32_t wanted, uint32_t* got) {
    const DriverStatus s = CallSimDriver(&DriverBackend::Read, h, buffer, wanted, got);
    LogRead(s, h, buffer, wanted, got);
    return s;
}

DriverStatus Write(DriverHandle h, const void* buffer, uint32_t length, uint32_t* written) {
    const DriverStatus s = CallSimDriver(&DriverBackend::Write, h, buffer, length, written);
    LogWrite(s, h, buffer, length, written);
    return s;
}

DriverStatus SetBreakOn(DriverHandle h) {
    const DriverStatus s = CallSimDriver(&DriverBackend::SetBreakOn, h);
    LogSetBreakOn(s, h);
    return s;
}

DriverStatus SetBreakOff(DriverHandle h) {
    const DriverStatus s = CallSimDriver(&DriverBackend::SetBreakOff, h);
    LogSetBreakOff(s, h);
    return s;
}

DriverStatus GetDeviceInfo(DriverHandle h, uint32_t* type, uint32_t* id, char* serial, char* description) {
    const DriverStatus s = CallSimDriver(&DriverBackend::GetDeviceInfo, h, type, id, serial, description);
    LogGetDeviceInfo(s, h, type, id, serial, description);
    return s;
}

DriverStatus Close(DriverHandle h) {
    const DriverStatus s = CallSimDriver(&DriverBackend::Close, h);
    LogClose(s, h);
    return s;
}

DriverBackend LoggedDriver{};

void FillLoggedDriver() {
    FillDriver<CreateDeviceList>(LoggedDriver.CreateDeviceList);
    FillDriver<GetDeviceList>(LoggedDriver.GetDeviceList);
    FillDriver<OpenEx>(LoggedDriver.OpenEx);
    FillDriver<SetFlowControl>(LoggedDriver.SetFlowControl);
    FillDriver<SetDataCharacteristics>(LoggedDriver.SetDataCharacteristics);
    FillDriver<SetBaudRate>(LoggedDriver.SetBaudRate);
    FillDriver<SetLatencyTimer>(LoggedDriver.SetLatencyTimer);
    FillDriver<SetChars>(LoggedDriver.SetChars);
    FillDriver<GetStatus>(LoggedDriver.GetStatus);
    FillDriver<Read>(LoggedDriver.Read);
    FillDriver<Write>(LoggedDriver.Write);
    FillDriver<SetBreakOn>(LoggedDriver.SetBreakOn);
    FillDriver<SetBreakOff>(LoggedDriver.SetBreakOff);
    FillDriver<GetDeviceInfo>(LoggedDriver.GetDeviceInfo);
    FillDriver<Close>(LoggedDriver.Close);
}

// ---- The host -------------------------------------------------------------------
void SleepMs(uint32_t ms) {
    LogLine("sleep").Number(ms).Word("ms").At();
    CallSimHost(&HostServices::SleepMs, ms);
}

int AskYesNo(const char* text, const char* caption) {
    const int answer = CallSimHost(&HostServices::AskYesNo, text, caption);
    LogLine("box question").Word("caption").Quoted(caption).Word("text").Quoted(text).Word("->").Signed(answer).At();
    return answer;
}

void ShowError(const char* text, const char* caption) {
    CallSimHost(&HostServices::ShowError, text, caption);
    LogLine("box error").Word("caption").Quoted(caption).Word("text").Quoted(text).Word("-> ok").At();
}

bool ProbeSerialPort(unsigned n) {
    const bool opened = CallSimHost(&HostServices::ProbeSerialPort, n);
    LogLine("probe_serial_port").Number(n).Word("->").Word(opened ? "opened" : "not opened");
    return opened;
}

// The rest, the exit request among them, stays the simulator's: the exit is
// seen in its count (whatever the entry is called), before the next line.
HostServices LoggedHost{};

void FillLoggedHost() {
    LoggedHost = *sim::VirtualHost();
    FillHost<SleepMs>(LoggedHost.SleepMs);
    FillHost<AskYesNo>(LoggedHost.AskYesNo);
    FillHost<ShowError>(LoggedHost.ShowError);
    FillHost<ProbeSerialPort>(LoggedHost.ProbeSerialPort);
}

// ---- The pane and the outlet ------------------------------------------------------
void PaneWritten(const char* text, bool replaced) {
    if (!text) LogLine("pane clear").At();
    else LogLine(replaced ? "pane replace" : "pane append").Quoted(text).At();
    if (OnPane) OnPane(text ? text : "");
}

const char* KindName(AttemptEventKind kind) {
    switch (kind) {
    case AttemptEventKind::AttemptStarted: return "attempt_started";
    case AttemptEventKind::AdapterOpened: return "adapter_opened";
    case AttemptEventKind::DeviceFound: return "device_found";
    case AttemptEventKind::IdentityRead: return "identity_read";
    case AttemptEventKind::BridgeTaken: return "bridge_taken";
    case AttemptEventKind::BridgedDone: return "bridged_done";
    case AttemptEventKind::ImageChosen: return "image_chosen";
    case AttemptEventKind::RecordSent: return "record_sent";
    case AttemptEventKind::RecordRetried: return "record_retried";
    case AttemptEventKind::TryUnanswered: return "try_unanswered";
    case AttemptEventKind::SleepTold: return "sleep_told";
    case AttemptEventKind::Progress: return "progress";
    case AttemptEventKind::AttemptEnded: return "attempt_ended";
    case AttemptEventKind::OutcomeShown: return "outcome_shown";
    case AttemptEventKind::WaitingForUnplug: return "waiting_for_unplug";
    case AttemptEventKind::DeviceUnplugged: return "device_unplugged";
    case AttemptEventKind::QuestionAsked: return "question_asked";
    case AttemptEventKind::QuestionAnswered: return "question_answered";
    }
    return "unknown";
}

void Heard(const AttemptEvent& e) {
    LogLine l("event");
    l.Word(KindName(e.Kind));
    switch (e.Kind) {
    case AttemptEventKind::AdapterOpened:
        l.Word("serial").QuotedField(e.Adapter.SerialNumber, sizeof e.Adapter.SerialNumber);
        l.Word("description").QuotedField(e.Adapter.Description, sizeof e.Adapter.Description);
        break;
    case AttemptEventKind::IdentityRead:
        l.Word("hardware").Hex(e.Identity.HardwareId, 4).Word("bootloader").Hex(e.Identity.BootloaderId, 4);
        l.Word("software").Hex(e.Identity.SoftwareVersion, 4).Word("numbers").Number(e.Identity.Number1);
        l.Number(e.Identity.Number2).Word("text").QuotedField(e.Identity.Text, sizeof e.Identity.Text);
        break;
    case AttemptEventKind::ImageChosen:
        l.Word("slot").Signed(e.Image.Slot).Word("name").QuotedField(e.Image.Name, sizeof e.Image.Name);
        l.Word("version").Number(e.Image.Major).Number(e.Image.Minor).Word("sha256").Bytes(e.Image.Sha256, 32);
        break;
    case AttemptEventKind::RecordSent:
    case AttemptEventKind::RecordRetried:
        l.Word("index").Number(e.Record.Index).Word("kind").Number(e.Record.Kind);
        l.Word("final").Number(e.Record.Final).Word("try").Number(e.Record.Try);
        if (e.Kind == AttemptEventKind::RecordRetried) l.Word("why").Word(CauseName(e.Record.Why));
        break;
    case AttemptEventKind::TryUnanswered:
        l.Word("waited").Number(e.Wait.WaitedMs).Word("why").Word(CauseName(e.Wait.Why));
        break;
    case AttemptEventKind::SleepTold:
        l.Word(SleepReasonName(e.Pause.Reason)).Number(e.Pause.Ms);
        break;
    case AttemptEventKind::Progress:
        l.Signed(e.Percent);
        break;
    case AttemptEventKind::BridgedDone:
    case AttemptEventKind::AttemptEnded:
    case AttemptEventKind::OutcomeShown:
        l.Word("result").Signed(static_cast<int64_t>(e.End.Result)).Word("why").Word(CauseName(e.End.Why));
        break;
    case AttemptEventKind::QuestionAnswered:
        l.Signed(e.Answer);
        break;
    default:
        break;
    }
    l.At();
}

}  // namespace

void LogPendingExit() {
    while (ExitsLogged < sim::ExitCommandsPosted()) {
        ++ExitsLogged;
        LogLine("exit requested").At();
    }
}

void InstallLoggedSeams(void (*onPane)(const std::string& text)) {
    OnPane = onPane;
    ExitsLogged = sim::ExitCommandsPosted();
    SetBeforeEachLine(LogPendingExit);
    FillLoggedDriver();
    FillLoggedHost();
    InstallDriverTable(&LoggedDriver);
    InstallHostTable(&LoggedHost);
    ObservePane<PaneWritten>();
}

void ListenToAttempts() { Listen<Heard>(); }

}  // namespace behaviour
