// The host services on the simulator's clock: tick count and sleep (virtual
// time moves at once; a sleep past the time limit ends the test), boxes
// answered from a script and recorded, repaint and exit requests counted,
// serial ports that open as the test says.
#include <algorithm>
#include <thread>

#include "sim/world.h"

namespace sim {
namespace detail {
namespace {

uint32_t TickCount(void*) {
    auto lock = Guard();
    CatchUp();
    return uint32_t(CurrentUs() / 1000);  // low 32 bits: wraps as the real counter does
}

void SleepMs(void* context, uint32_t ms) {
    auto lock = Guard();
    World& w = WorldOf(context);
    if (w.Mode == Clock::Virtual) {
        const uint64_t until = w.VirtualUs + uint64_t(ms) * 1000;
        if (w.TimeLimitUs && until > w.TimeLimitUs) throw TimeLimitReached{};
        AdvanceTo(until);
    } else {
        SleepRealUntil(lock, RealElapsedUs() + uint64_t(ms) * 1000);
        CatchUp();
    }
    if (w.SleepHook) {
        auto hook = w.SleepHook;
        hook(ms);
    }
}

void RequestRepaint(void* context) {
    auto lock = Guard();
    World& w = WorldOf(context);
    if (w.WindowUp) ++w.Repaints;
}

int AskYesNo(void* context, const char* text, const char* caption) {
    auto lock = Guard();
    World& w = WorldOf(context);
    const int answer = w.NextAnswer < w.Answers.size() ? w.Answers[w.NextAnswer++] : AnswerNo;
    w.Boxes.push_back(BoxSeen{BoxSeen::Question, text ? text : "", caption ? caption : "",
                              CurrentUs() / 1000, answer});
    return answer;
}

void ShowError(void* context, const char* text, const char* caption) {
    auto lock = Guard();
    WorldOf(context).Boxes.push_back(
        BoxSeen{BoxSeen::Error, text ? text : "", caption ? caption : "", CurrentUs() / 1000, 0});
}

void EndProgram(void* context) {
    auto lock = Guard();
    ++WorldOf(context).ExitCommands;
}

bool ProbeSerialPort(void* context, unsigned n) {
    auto lock = Guard();
    World& w = WorldOf(context);
    ++w.PortsTried;
    return std::find(w.OpenablePorts.begin(), w.OpenablePorts.end(), n) != w.OpenablePorts.end();
}

const HostServices Host = {
    .TickCount = TickCount,
    .SleepMs = SleepMs,
    .RequestRepaint = RequestRepaint,
    .AskYesNo = AskYesNo,
    .ShowError = ShowError,
    .EndProgram = EndProgram,
    .ProbeSerialPort = ProbeSerialPort,
};

}  // namespace
}  // namespace detail

using namespace detail;

const HostServices* VirtualHost() { return &Host; }

void ScriptAnswers(const std::vector<int>& answers) {
    auto lock = Guard();
    W().Answers = answers;
    W().NextAnswer = 0;
}

const std::vector<BoxSeen>& Boxes() { return W().Boxes; }
uint32_t ExitCommandsPosted() { return W().ExitCommands; }
uint32_t RepaintRequests() { return W().Repaints; }

void SetWindowUp(bool up) {
    auto lock = Guard();
    W().WindowUp = up;
}

void SetComPorts(const std::vector<unsigned>& openable) {
    auto lock = Guard();
    W().OpenablePorts = openable;
}

uint32_t ComPortsTried() { return W().PortsTried; }

void SetSleepHook(std::function<void(uint32_t ms)> hook) {
    auto lock = Guard();
    W().SleepHook = std::move(hook);
}

}  // namespace sim
