// Fuzz target: received bytes into the presence probe and the detection
// window. The input scripts the line and picks a sequence of ProbeDevice,
// AwaitDevice, SearchDevice and WaitForDisconnect; each is checked against the
// 0xAC 0x3A pairs its scan reads held, and no read may ask for more than the
// 260-byte scratch holds.
//
// Input: 6 line bytes (fake_line.h); an operations byte (bits 0-3 which of the
// four run, in that order, none meaning ProbeDevice; bits 4-5 the search's
// window count, -1 to 2); the device-information call from which the adapter
// is gone (0xFF never); the spinner's start (bits 0-1); then the device
// side's bytes.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "pane/status_pane.h"
#include "fake_line.h"
#include "link/adapter.h"
#include "link/exchange.h"
#include "link/probe.h"
#include "link/link_state.h"

namespace {
// The three bytes after the line script are the operations, the call from which the adapter is
// gone, and the spinner's start; the rest of the input is what the device side sends.
constexpr size_t HeaderSize = LineScriptSize + 3;
constexpr char Spinner[] = "/-\\|";

// WatchPane fills both lists for the whole input, so a check notes the size before its call and
// looks only at what came after.
std::vector<std::string> Appended;
std::vector<std::string> Replaced;

// A null text is passed over, since a std::string cannot be built from a null pointer.
void WatchPane(void*, const char* text, bool replaced) {
    if (!text) return;
    (replaced ? Replaced : Appended).push_back(text);
}

void RequireProbeInTxFrame() {
    Require(Link.TxLength == 5 && std::memcmp(Link.TxFrame, ProbeFrame, 5) == 0,
            "the probe is not left in TxFrame");
}

// The prompts shown since `from`: the fixed text, the spinner one place on
// each time, starting after `spinnerBefore`.
size_t CheckPrompts(size_t from, int spinnerBefore) {
    // The spinner moves before each prompt is shown: from 3 the next index is (3 + 1) % 4 = 0, so
    // the first prompt must show '/'.
    int spinner = spinnerBefore;
    for (size_t i = from; i < Replaced.size(); ++i) {
        spinner = (spinner + 1) % 4;
        char expected[64];
        std::snprintf(expected, sizeof expected, "Reconnect device please. (%c)", Spinner[spinner]);
        Require(Replaced[i] == expected, "a prompt with the wrong text or spinner character");
    }
    // With no prompts since `from`, this asks that SpinnerIndex be left as it was.
    Require(Link.SpinnerIndex == spinner, "SpinnerIndex does not match the prompts shown");
    return Replaced.size() - from;
}

void RunProbeDevice() {
    // The log is a live reference that grows during the call, so the counts to compare with are
    // copied out first.
    const LineLog& log = Log();
    const size_t scans = log.Scans.size();
    const int writes = log.Writes;
    const int linkFault = Link.LinkFault;
    const int result = int(ProbeDevice());
    Require(result == 0 || result == 1, "ProbeDevice gave a result other than 0 or 1");
    Require(log.Writes == writes + 1 && log.Scans.size() == scans + 1,
            "ProbeDevice did not send one probe and scan once");
    // One reply in the single scan is enough for 0; the count of four belongs to the window alone.
    Require(result == (log.Scans.back().Replies > 0 ? 0 : 1),
            "ProbeDevice's result does not match its scan read");
    Require(Link.LinkFault == linkFault, "ProbeDevice touched LinkFault");
    RequireProbeInTxFrame();
}

void RunAwaitDevice() {
    const LineLog& log = Log();
    const size_t scans = log.Scans.size();
    const int writes = log.Writes;
    const int infoCalls = log.DeviceInfoCalls;
    const int infoFailures = log.DeviceInfoFailures;
    const int linkFaultBefore = Link.LinkFault;
    const int spinnerBefore = Link.SpinnerIndex;
    const size_t prompts = Replaced.size();
    const uint32_t start = FakeNow();

    const int result = int(AwaitDevice());
    const uint32_t elapsed = FakeNow() - start;
    // Each turn sends one probe, so the writes made during the call count the turns.
    const size_t turns = size_t(log.Writes - writes);
    Require(result == 0 || result == 1, "AwaitDevice gave a result other than 0 or 1");
    Require(turns >= 1 && log.Scans.size() - scans == turns, "a turn without one probe and one scan");

    int replies = 0;
    // The total is checked before a scan is added, because one read may hold several replies.
    // Scans of 3 and 2 pass: 3 is still below four when the second begins, and the total of 5 must
    // give result 0. A third scan would fail.
    for (size_t t = 0; t < turns; ++t) {
        Require(replies < RepliesNeeded, "the window went on after its fourth reply");
        replies += log.Scans[scans + t].Replies;
    }
    Require((result == 0) == (replies >= RepliesNeeded), "AwaitDevice's result does not match its scans");

    const int failures = log.DeviceInfoFailures - infoFailures;
    // The turn that brings the last needed reply ends the window before its device-information
    // query. Three turns ending in a detection make two queries; three without one make three.
    Require(log.DeviceInfoCalls - infoCalls == int(result == 0 ? turns - 1 : turns),
            "not one device-information query per finished turn");
    Require(failures <= 1, "the window went on after the adapter was gone");
    if (failures) Require(Link.LinkFault == 1, "a lost adapter did not raise LinkFault");
    if (linkFaultBefore) Require(turns == 1, "a window under LinkFault ran more than one turn");
    // A window without a detection may end early only for a lost adapter or a LinkFault raised
    // beforehand; otherwise it must last its full time.
    if (result == 1 && !failures && !linkFaultBefore)
        Require(elapsed >= DetectionWindowMs, "the window ended before 2500 ms");
    Require(elapsed <= DetectionWindowMs + WindowProbeDelayMs + 16, "the window overran 2500 ms");

    const size_t shown = CheckPrompts(prompts, spinnerBefore);
    // The first prompt may come at once, hence the one added: 2500 ms allows at most 2500 / 500 +
    // 1 = 6.
    Require(shown <= elapsed / PromptIntervalMs + 1, "more prompts than 500 ms steps");
    // Only a window without replies has a lower bound, 2500 / 500 - 1 = 4 prompts.
    if (replies == 0 && elapsed >= DetectionWindowMs)
        Require(shown >= DetectionWindowMs / PromptIntervalMs - 1, "a silent window showed too few prompts");
    // Injected line faults lift this check, so it holds only for an input that has had none so
    // far.
    if (result == 0 && !Log().InjectedFaults)
        Require(BytesQueued() == 0, "a detection left bytes in the receive queue");
    RequireProbeInTxFrame();
}

void RunSearchDevice(int n) {
    const size_t appended = Appended.size();
    const int infoFailures = Log().DeviceInfoFailures;
    const int linkFaultBefore = Link.LinkFault;
    const uint32_t start = FakeNow();
    const int result = int(SearchDevice(n));
    const uint32_t elapsed = FakeNow() - start;
    // Counts of -1, 0 and 1 all mean one window; only 2 gives two.
    const uint32_t windows = uint32_t(n > 1 ? n : 1);
    Require(result == 0 || result == 1, "SearchDevice gave a result other than 0 or 1");
    // The size is compared first, so the two lookups after it never reach past the list. Exactly
    // two lines may be added, the opening one and the result.
    Require(Appended.size() == appended + 2 && Appended[appended] == "Device searching..." &&
                Appended.back() == (result == 0 ? "Device detected." : "Device not detected."),
            "the search did not report as it should");
    Require(elapsed <= windows * (DetectionWindowMs + WindowProbeDelayMs + 16),
            "the search ran more windows than it may");
    // A failed device-information query or an earlier LinkFault may cut the search short, so the
    // full time is asked for only without either.
    if (result == 1 && Log().DeviceInfoFailures == infoFailures && !linkFaultBefore)
        Require(elapsed >= windows * DetectionWindowMs, "the search gave up before its last window");
    RequireProbeInTxFrame();
}

void RunWaitForDisconnect() {
    const LineLog& log = Log();
    const size_t scans = log.Scans.size();
    // This counts the matching sleeps of the whole log, earlier operations included, so only the
    // difference between two calls belongs to this wait.
    const auto pauses = [&log] {
        size_t n = 0;
        for (uint32_t ms : log.Sleeps) n += ms == DisconnectPauseMs;
        return n;
    };
    const size_t pausesBefore = pauses();
    WaitForDisconnect();
    // Each group: a pause, then probes until one is answered or three in a
    // row are not; the last group is the three unanswered ones.
    size_t groups = 1;
    int unanswered = 0;
    // The group count starts at 1 for the pause before the first probe, and each answered probe
    // opens another. Scans answered, silent, silent, silent make two groups, so two pauses are
    // due.
    for (size_t i = scans; i < log.Scans.size(); ++i) {
        Require(unanswered < UnansweredProbesForGone, "probing went on after three unanswered probes");
        if (log.Scans[i].Replies > 0) {
            unanswered = 0;
            ++groups;
        } else {
            ++unanswered;
        }
    }
    Require(unanswered == UnansweredProbesForGone, "the wait ended without three unanswered probes");
    Require(pauses() - pausesBefore == groups, "not one 100 ms pause per group of probes");
    RequireProbeInTxFrame();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < HeaderSize) return 0;
    LineScript script = ParseLineScript(data);
    const uint8_t ops = data[LineScriptSize];
    const uint8_t goneFrom = data[LineScriptSize + 1];
    // -1 stands for an adapter that is never lost; 0 makes the very first query fail.
    script.DeviceInfoFailsFrom = goneFrom == 0xFF ? -1 : goneFrom;
    // An operations byte of 0x34 has 3 in bits 4-5, giving 3 - 1 = 2 windows, and bit 2 set, so
    // SearchDevice runs with 2.
    const int windows = int((ops >> 4) & 3) - 1;

    // Link, the pane and the two lists outlive a call, so they are cleared for each input;
    // otherwise a result would depend on the inputs run before it. The observer is set after the
    // clearing, so the lists start empty.
    ResetLinkState();
    ClearStatusPane();
    Appended.clear();
    Replaced.clear();
    SetStatusPaneObserver(WatchPane, nullptr);
    StartLine(script, data + HeaderSize, size - HeaderSize);
    Require(OpenAdapter(true) == OpenAdapterResult::AdapterOpen, "the fake adapter did not open");
    // Set after ResetLinkState and OpenAdapter, so that neither can overwrite the chosen start.
    // The mask keeps it within Spinner's four places.
    Link.SpinnerIndex = data[LineScriptSize + 2] & 3;

    // The operations share one line and one Link, so a later one starts with the bytes, clock and
    // LinkFault the earlier ones left. That is why each check compares with values taken just
    // before its call.
    if ((ops & 0x0F) == 0 || (ops & 0x01)) RunProbeDevice();
    if (ops & 0x02) RunAwaitDevice();
    if (ops & 0x04) RunSearchDevice(windows);
    if (ops & 0x08) RunWaitForDisconnect();

    Require(Link.SpinnerIndex >= 0 && Link.SpinnerIndex < 4, "SpinnerIndex out of 0..3");
    // The largest read is kept over the whole input, so one check here covers every operation that
    // ran.
    Require(Log().MaxReadWanted <= ProbeReadSize, "a read asked for more than the 260-byte scratch");
    SetStatusPaneObserver(nullptr, nullptr);
    return 0;
}
