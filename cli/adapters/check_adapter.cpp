// The adapter check: the core's own steps (the open, the latency and
// event-character settings, the probe's echo, the detection window, the
// identity request and the image an update would choose), through
// control/line_check.h, with the backend's account of how each setting was
// served; for several ports or --all, each adapter in turn.
#include "cli/adapters/check_adapter.h"

#include <unistd.h>

#include <cstdarg>
#include <chrono>
#include <cstdio>
#include <cstring>

#include <string>

#include "cli/adapters/json_text.h"
#include "cli/core_start.h"
#include "cli/options.h"
#include "cli/ports.h"
#include "control/line_check.h"
#include "platform/linux/adapters.h"
#include "platform/linux/line_account.h"
#include "platform/linux/tty_backend.h"
#include "platform/linux/tty_port.h"
#include "platform/posix/host_posix.h"
#include "record/printable.h"
#include "sim/sim.h"

namespace {
void (*Emit)(const char*) = nullptr;
// With --all: the name of the adapter under check, in front of each finding,
// so that a log of several adapters reads as station mode's does.
const char* Prefix = nullptr;
bool Json = false;

// What the check of one adapter found, for --json.
struct Findings {
    std::string Adapter;  // the port, or "simulated"; empty when none was found
    std::string Serial, Description;
    bool Opened = false;
    bool HasAccount = false, SetUp = false;
    LineAccount Account = {};
    bool EchoChecked = false;
    double EchoMs = -1;
    bool DeviceChecked = false, Device = false;
    bool IdentityKnown = false;
    ReadIdentity Identity = {};
    CheckedFirmware Firmware = {};  // with the identity: what an update would do
    std::string Reason;  // the finding that ended the check early
};
Findings Found;
// What the core's seams run on while an adapter is checked.
CoreSeams Seams;

void Say(const char* format, ...) __attribute__((format(printf, 1, 2)));
void Say(const char* format, ...) {
    char finding[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(finding, sizeof finding, format, args);
    va_end(args);
    if (Json) return;
    // Paths, serial numbers and descriptions come from outside: their
    // control bytes are shown as \xNN.
    const std::string line = Prefix ? Printable(Prefix) + ": " + Printable(finding) : Printable(finding);
    Emit(line.c_str());
}

// The simulator keeps no account of its own: what it holds now is compared
// with what the core asks for.
LineAccount SimulatedAccount() {
    const sim::AdapterSettings& s = sim::Settings();
    const WantedLineSettings& w = WantedLine;
    LineAccount a{};
    auto served = [](LineSetting& setting, bool held) {
        setting.How = held ? Served::Driver : Served::Failed;
    };
    a.BaudRate = w.BaudRate;
    served(a.Baud, s.BaudRate == w.BaudRate);
    a.DataBits = w.DataBits;
    served(a.Format, s.DataBits == w.DataBits && s.StopBits == w.StopBits && s.Parity == w.Parity);
    served(a.Flow, s.FlowControl == w.FlowControl);
    a.LatencyMs = w.LatencyMs;
    served(a.Latency, s.LatencyMs == w.LatencyMs);
    a.EventChar = w.EventChar;
    a.EventCharEnabled = true;
    served(a.Event, s.EventCharEnabled && s.EventChar == w.EventChar);
    served(a.Error, s.ErrorCharEnabled == w.ErrorCharEnabled);
    return a;
}

// How a setting was served, for its finding's line.
void SayServed(const char* what, const char* value, const LineSetting& s, const char* attribute) {
    switch (s.How) {
    case Served::Driver:
        Say("%s: %s, set by the driver", what, value);
        return;
    case Served::DriverAttribute:
        Say("%s: %s, set through the driver attribute %s", what, value, attribute);
        return;
    case Served::LowLatency:
        Say("%s: %s, served by the serial driver's low-latency mode (bytes handed over within "
            "1 ms); %s: %s",
            what, value, attribute,
            s.AttributeError ? std::strerror(s.AttributeError) : "no such attribute on this port");
        return;
    case Served::NotNeeded:
        Say("%s: %s, nothing to set on a pseudo-terminal (bytes cross at once)", what, value);
        return;
    case Served::Failed:
        if (attribute && s.LowLatencyError)
            Say("%s: %s NOT SET: %s: %s; low-latency mode: %s", what, value, attribute,
                s.AttributeError ? std::strerror(s.AttributeError) : "no such attribute on this port",
                std::strerror(s.LowLatencyError));
        else
            Say("%s: %s NOT SET: the driver refused it", what, value);
        return;
    case Served::NotSet:
        Say("%s: %s NOT SET: never asked for", what, value);
        return;
    }
}

// Returns true when every setting the line needs was served.
bool ReportSettings(const LineAccount& a) {
    char value[96];
    std::snprintf(value, sizeof value, "%u baud", unsigned(a.BaudRate));
    SayServed("baud rate", value, a.Baud, nullptr);
    std::snprintf(value, sizeof value, "%u data bits, %s stop bit%s, %s", unsigned(a.DataBits),
                  a.StopBits == 2 ? "two" : "one", a.StopBits == 2 ? "s" : "",
                  a.Parity == 0 ? "no parity" : a.Parity == 1 ? "odd parity" : "even parity");
    SayServed("data format", value, a.Format, nullptr);
    SayServed("flow control", a.FlowControl == 0 ? "none" : "hardware", a.Flow, nullptr);
    std::snprintf(value, sizeof value, "%u ms", unsigned(a.LatencyMs));
    SayServed("latency timer", value, a.Latency, "latency_timer");
    std::snprintf(value, sizeof value, "%u%s", unsigned(a.EventChar),
                  a.EventChar == '\r' ? " (carriage return)" : "");
    SayServed("event character", a.EventCharEnabled ? value : "off", a.Event, "event_char");
    if (a.Error.How == Served::Failed) Say("error character: NOT SET: the kernel has none");
    else Say("error character: off, as asked");
    for (const LineSetting* s : {&a.Baud, &a.Format, &a.Flow, &a.Latency, &a.Event, &a.Error})
        if (s->How == Served::Failed || s->How == Served::NotSet) return false;
    return true;
}

// Sends the probe and watches for it to come back within the echo window;
// the milliseconds it took, or a negative value when it did not (-1) or the
// adapter failed (-2).
double TimeProbeEcho() {
    const auto start = std::chrono::steady_clock::now();
    const CheckEchoResult r = WatchCheckedEcho();
    if (r == CheckEchoResult::CheckNotEchoed) return -1;
    if (r == CheckEchoResult::CheckSendFailed) return -2;
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// What an update would do with the device, in the technician's words.
void SayFirmware(const CheckedFirmware& f) {
    switch (f.Verdict) {
    case CheckVerdict::WouldProgram:
        Say("firmware: would program %s ver. %02X.%02X", f.Name, f.Major, f.Minor);
        return;
    case CheckVerdict::UpToDate:
        Say("firmware: up to date, nothing to program");
        return;
    case CheckVerdict::NoImage:
        Say("firmware: no image for this device in the catalogue");
        return;
    }
}

// Before the open: what the path is, judged as an update judges it (and the
// port's lock taken, as an update holds it for its whole run). Discovery
// checks the node of the adapter it would take.
int CheckPath(const char* path) {
    const PortCheck c = CheckAndOpenPort(path);
    switch (c.Verdict) {
    case PortVerdict::Ready:
        close(c.Fd);  // the backend opens it again, as an update does
        return ExitFinished;
    case PortVerdict::Absent:
        Say("adapter: %s: %s", path, c.Reason[0] ? c.Reason : "not there");
        Found.Reason = c.Reason[0] ? c.Reason : "not there";
        return ExitNoAdapter;
    default:
        Say("adapter: %s: %s", path, c.Reason);
        Found.Reason = c.Reason;
        if (c.Verdict == PortVerdict::PermissionDenied) Say("hint: %s", PermissionHint);
        return ExitPortRefused;
    }
}

// The device node discovery would open: the first FT232R in port order.
bool DiscoveredNode(char* path, size_t size) {
    static Ft232rAdapter adapters[MaxUsbSerialPorts];
    if (ListFt232rAdapters(adapters, MaxUsbSerialPorts, AdapterOrder::ByPortNumber) == 0) return false;
    std::snprintf(path, size, "%s", adapters[0].Node);
    return true;
}
// One adapter: the one named, the simulated one, or the first found.
int CheckOne(const AdapterCheck& check) {
    char where[AdapterPathSize];
    if (check.Simulate) {
        std::snprintf(where, sizeof where, "the simulated adapter");
    } else if (check.PortPath) {
        std::snprintf(where, sizeof where, "%s", check.PortPath);
    } else if (!DiscoveredNode(where, sizeof where)) {
        Say("adapter: no \"%s\" adapter found among the USB serial ports", CheckedAdapterDescription);
        Found.Reason = "no adapter found among the USB serial ports";
        return ExitNoAdapter;
    }
    Found.Adapter = check.Simulate ? "simulated" : where;
    if (!check.Simulate)
        if (const int code = CheckPath(where)) return code;
    CoreStart start;
    start.Simulate = check.Simulate;
    start.Scenario = check.Scenario;
    start.Technician = false;  // the device stays as it is plugged in
    start.PortPath = check.PortPath;
    StartCore(&Seams, start);  // no pane, no questions: findings only

    OpenedAdapter adapter;
    const CheckOpenResult opened = OpenCheckedAdapter(&adapter);
    if (opened == CheckOpenResult::CheckDeviceListFailed) {
        Say("adapter: the list of USB serial ports cannot be read");
        Found.Reason = "the list of USB serial ports cannot be read";
        return ExitNoAdapter;
    }
    if (opened != CheckOpenResult::CheckAdapterOpen) {
        Say("adapter: no \"%s\" adapter could be opened (%s)", CheckedAdapterDescription, where);
        Found.Reason = "the adapter could not be opened";
        return ExitNoAdapter;
    }
    Found.Opened = true;
    char serial[sizeof adapter.SerialNumber], description[sizeof adapter.Description];
    std::snprintf(serial, sizeof serial, "%s", adapter.SerialNumber);
    std::snprintf(description, sizeof description, "%s", adapter.Description);
    // A named port's node, cut to the description's size when it is long (a by-id path).
    if (std::strncmp(description, where, sizeof description - 1) == 0) description[0] = '\0';
    char facts[100] = "";
    if (description[0] && serial[0])
        std::snprintf(facts, sizeof facts, " (%s, serial %s)", description, serial);
    else if (serial[0])
        std::snprintf(facts, sizeof facts, " (serial %s)", serial);
    else if (description[0])
        std::snprintf(facts, sizeof facts, " (%s)", description);
    Say("adapter: opened %s%s", where, facts);
    Found.Serial = serial;
    Found.Description = adapter.Description;

    // As an attempt does after the open.
    SetUpCheckedLine();
    const LineAccount* account = check.Simulate ? nullptr : TtyOpenLineAccount(&Seams.Tty);
    const LineAccount simulated = SimulatedAccount();
    const bool setUp = ReportSettings(account ? *account : simulated);
    Found.HasAccount = true;
    Found.SetUp = setUp;
    Found.Account = account ? *account : simulated;

    const double echoMs = TimeProbeEcho();
    Found.EchoChecked = true;
    Found.EchoMs = echoMs;
    if (echoMs >= 0) Say("echo: the probe came back after %.1f ms", echoMs);
    else if (echoMs == -1) Say("echo: none within %u ms (a line without echo, or no cable)", CheckEchoWindowMs);
    else Say("echo: the probe could not be sent: the adapter failed");

    const bool device = LookForDevice();
    Found.DeviceChecked = true;
    Found.Device = device;
    if (device) {
        Say("device: answered the probe within one detection window");
        ReadIdentity identity;
        if (ReadCheckedIdentity(&identity)) {
            Say("identity: %s", identity.Text);
            Found.IdentityKnown = true;
            Found.Identity = identity;
            Found.Firmware = ChooseCheckedFirmware();
            SayFirmware(Found.Firmware);
        } else {
            Say("identity: no answer to the identity request in %d tries", CheckIdentityTries);
        }
    } else {
        Say("device: no answer within one detection window (%.1f s)", CheckDetectionWindowMs / 1000.0);
    }
    CloseCheckedAdapter();

    const bool proved = echoMs >= 0 || device;
    if (!setUp) Say("result: the adapter opened, but a line setting could not be made");
    else if (!proved) Say("result: the adapter works, nothing came back: check the cable and the device");
    else Say("result: adapter and line work");
    return setUp && proved ? ExitFinished : ExitLineSilent;
}

// ---- --json ------------------------------------------------------------------------------
const char* ServedName(Served how) {
    switch (how) {
    case Served::NotSet: return "not_set";
    case Served::Driver: return "driver";
    case Served::DriverAttribute: return "driver_attribute";
    case Served::LowLatency: return "low_latency";
    case Served::NotNeeded: return "not_needed";
    case Served::Failed: return "failed";
    }
    return "not_set";
}

std::string ErrorText(int error) { return error ? JsonString(std::strerror(error)) : "null"; }

// One setting: its value fields, then how it was served and the errors of each way.
std::string SettingJson(const std::string& values, const LineSetting& s) {
    return "{" + values + (values.empty() ? "" : ",") + "\"served\":\"" + ServedName(s.How) +
           "\",\"attribute_error\":" + ErrorText(s.AttributeError) +
           ",\"low_latency_error\":" + ErrorText(s.LowLatencyError) + "}";
}

std::string SettingsJson(const LineAccount& a) {
    const char* parity = a.Parity == 0 ? "none" : a.Parity == 1 ? "odd" : "even";
    return "{\"baud_rate\":" + SettingJson("\"value\":" + std::to_string(a.BaudRate), a.Baud) +
           ",\"data_format\":" +
           SettingJson("\"data_bits\":" + std::to_string(a.DataBits) +
                           ",\"stop_bits\":" + (a.StopBits == 2 ? "2" : "1") + ",\"parity\":\"" + parity + "\"",
                       a.Format) +
           ",\"flow_control\":" +
           SettingJson(std::string("\"value\":\"") + (a.FlowControl == 0 ? "none" : "hardware") + "\"", a.Flow) +
           ",\"latency_timer\":" + SettingJson("\"ms\":" + std::to_string(a.LatencyMs), a.Latency) +
           ",\"event_character\":" +
           SettingJson("\"value\":" + std::to_string(a.EventChar) +
                           ",\"enabled\":" + (a.EventCharEnabled ? "true" : "false"),
                       a.Event) +
           ",\"error_character\":" +
           SettingJson(std::string("\"enabled\":") + (a.ErrorCharEnabled ? "true" : "false"), a.Error) + "}";
}

const char* ResultName(int status) {
    switch (status) {
    case ExitFinished: return "works";
    case ExitLineSilent: return Found.SetUp ? "line_silent" : "setting_failed";
    case ExitNoAdapter: return "no_adapter";
    case ExitPortRefused: return "port_refused";
    }
    return "failed";
}

// What an update would do: its word, and the image it would program.
std::string FirmwareJson(const CheckedFirmware& f) {
    switch (f.Verdict) {
    case CheckVerdict::WouldProgram: {
        char version[8];
        std::snprintf(version, sizeof version, "%02X.%02X", f.Major, f.Minor);
        return ",\"firmware\":\"would_program\",\"image\":{\"name\":" + JsonString(f.Name) +
               ",\"version\":\"" + version + "\"}";
    }
    case CheckVerdict::UpToDate: return ",\"firmware\":\"up_to_date\",\"image\":null";
    case CheckVerdict::NoImage: return ",\"firmware\":\"no_image\",\"image\":null";
    }
    return ",\"firmware\":null,\"image\":null";
}

std::string FindingsJson(int status) {
    const Findings& f = Found;
    const auto text = [](const std::string& s) { return s.empty() ? std::string("null") : JsonString(s); };
    std::string json = "{\"adapter\":" + text(f.Adapter) + ",\"serial\":" + (f.Opened ? JsonString(f.Serial) : "null") +
                       ",\"description\":" + (f.Opened ? JsonString(f.Description) : "null") +
                       ",\"opened\":" + (f.Opened ? "true" : "false") +
                       ",\"settings\":" + (f.HasAccount ? SettingsJson(f.Account) : "null");
    char echo[32] = "null";
    if (f.EchoChecked && f.EchoMs >= 0) std::snprintf(echo, sizeof echo, "%.1f", f.EchoMs);
    json += std::string(",\"echo\":") +
            (!f.EchoChecked ? "null" : f.EchoMs >= 0 ? "\"came_back\"" : f.EchoMs == -1 ? "\"none\"" : "\"send_failed\"") +
            ",\"echo_ms\":" + echo + ",\"device\":" + (!f.DeviceChecked ? "null" : f.Device ? "true" : "false");
    if (f.IdentityKnown) {
        const ReadIdentity& i = f.Identity;
        json += ",\"identity\":{\"number1\":" + std::to_string(i.Number1) + ",\"number2\":" +
                std::to_string(i.Number2) + ",\"hardware_id\":" + std::to_string(i.HardwareId) +
                ",\"bootloader_id\":" + std::to_string(i.BootloaderId) +
                ",\"software_version\":" + std::to_string(i.SoftwareVersion) + "},\"id_text\":" + JsonString(i.Text);
        json += FirmwareJson(f.Firmware);
    } else {
        json += ",\"identity\":null,\"id_text\":null,\"firmware\":null,\"image\":null";
    }
    return json + ",\"result\":\"" + ResultName(status) + "\",\"reason\":" + text(f.Reason) +
           ",\"exit_status\":" + std::to_string(status) + "}";
}

// One adapter's check; with --json its findings as one line.
int CheckAndReport(const AdapterCheck& check) {
    Found = Findings{};
    const int status = CheckOne(check);
    if (Json) Emit(FindingsJson(status).c_str());
    return status;
}

// The condition an exit status stands for, as the exit-status table names it.
const char* ConditionOf(int status) {
    for (int i = 0; i < ExitStatusCount; ++i)
        if (ExitStatusTable[i].Status == status && ExitStatusTable[i].Name[0]) return ExitStatusTable[i].Name;
    return "failed";
}

// Several adapters, one after another, each named by `names[i]`, its
// serial number from `serials` (null: as its open reports it); the first
// that did not prove itself gives the status.
int CheckInTurn(const AdapterCheck& check, const char* const* names, const char* const* serials, int count) {
    int status = ExitFinished, proved = 0;
    for (int i = 0; i < count; ++i) {
        AdapterCheck one = check;
        one.PortPath = names[i];
        one.All = false;
        one.PortPaths = nullptr;
        one.PortCount = 0;
        Prefix = names[i];
        const int code = CheckAndReport(one);
        ReleaseTtyPortLock();  // done with it: free for an update while the next is checked
        const std::string reported = serials ? serials[i] : Found.Serial;
        const char* serial = reported.empty() ? "unknown" : reported.c_str();
        if (code == ExitFinished) {
            ++proved;
            Say("summary: serial %s, proved itself", serial);
        } else {
            Say("summary: serial %s, did not prove itself: exit status %d (%s)", serial, code,
                ConditionOf(code));
            if (status == ExitFinished) status = code;
        }
        Prefix = nullptr;
    }
    InstallDriver(nullptr, nullptr);  // the ports' names it was given go now
    Say("checked %d adapter%s: %d proved %s, exit status %d", count, count == 1 ? "" : "s", proved,
        proved == 1 ? "itself" : "themselves", status);
    return status;
}

// --all: the adapters there now, by serial number, as station mode finds
// them (one plugged in later is not waited for).
int CheckEveryAdapter(const AdapterCheck& check) {
    static FoundAdapter found[MaxUsbSerialPorts];
    const int count = FindAdapters(found, MaxUsbSerialPorts);
    if (count == 0) {
        Say("adapter: no \"%s\" adapter found among the USB serial ports", CheckedAdapterDescription);
        return ExitNoAdapter;
    }
    const char* names[MaxUsbSerialPorts];
    const char* serials[MaxUsbSerialPorts];
    for (int i = 0; i < count; ++i) {
        names[i] = found[i].Name;
        serials[i] = found[i].Serial;
    }
    return CheckInTurn(check, names, serials, count);
}
}  // namespace

int CheckAdapter(const AdapterCheck& check, void (*emit)(const char* line)) {
    Emit = emit;
    Prefix = nullptr;
    Json = check.Json;
    const int status = check.All             ? CheckEveryAdapter(check)
                       : check.PortCount > 1 ? CheckInTurn(check, check.PortPaths, nullptr, check.PortCount)
                                             : CheckAndReport(check);
    ReleaseTtyPortLock();
    return status;
}
