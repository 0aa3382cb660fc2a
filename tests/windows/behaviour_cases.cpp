// Drives zepran.exe under Wine through the cases tools/compare-behaviour
// holds two builds by: an update answered No, and an unsupported device
// whose box is acknowledged, the program then ended by Exit; each with the
// options of a production line (--adapter-serial, --label, --record) or
// without. The stand-in beside the program logs every driver call
// (ZEPRAN_STANDIN_CALLS); this program writes what it saw of the window
// (the boxes with their captions and texts, its answers, the exit code) to
// WORK_DIR/seen.txt. Exits 0 when the case went its way, 1 otherwise.
//
//   behaviour_cases CASE APP_DIR WORK_DIR     (Unix paths; APP_DIR holds
//                                             zepran.exe and the stand-in)
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "tests/windows/standin/scenarios.h"
#include "tests/windows/ui_support.h"

using namespace ui;

namespace {

// How long a step may take before the case counts as gone wrong.
constexpr DWORD BoxTimeoutMs = 120000;
constexpr DWORD ExitTimeoutMs = 15000;
// The unsupported device stays on the line: after its error the program
// pauses 2 s and then probes until the device is unplugged. Exit is posted
// well inside that probing, so that every run ends there.
constexpr DWORD ProbingBeforeExitMs = 4000;

FILE* Seen = nullptr;

void See(const std::string& line) {
    std::fprintf(Seen, "%s\n", line.c_str());
    std::fflush(Seen);
}

std::string BoxText(HWND box) {
    char text[2048] = {};
    GetDlgItemTextA(box, 0xFFFF, text, sizeof text);  // the box's text control
    return text;
}

// Waits for the box, writes it down and presses `button`; false when it never came.
bool Answer(Program& p, const char* caption, int button, const char* answer) {
    HWND box = WaitForWindow(p, "#32770", caption, BoxTimeoutMs);
    CHECK(box != nullptr, "the box '%s' appeared", caption);
    if (!box) return false;
    See(std::string("box \"") + caption + "\" \"" + Visible(BoxText(box)) + "\"");
    SendMessageA(GetDlgItem(box, button), BM_CLICK, 0, 0);
    See(std::string("answer ") + answer);
    CHECK(WaitGone(p, "#32770", caption, 5000), "the box '%s' closed", caption);
    return true;
}

void SeeExit(Program& p) {
    const long code = WaitExit(p, ExitTimeoutMs);
    CHECK(code >= 0, "the program ended");
    See("exit " + std::to_string(code));
}

void RunCase(bool unsupported, bool options) {
    Launching how;
    if (options)
        how.Arguments = std::string("--adapter-serial ") + standin::AdapterSerials[0] +
                        " --label bench-1 --record \"" + Win(P.Work + "/record.jsonl") + "\"";
    Program p;
    if (!Start(p, P.StandinNamed, P.Work, unsupported ? standin::Unsupported : standin::Update, how))
        return Stop(p);
    if (!unsupported) {
        if (Answer(p, "Update done o.k.", IDNO, "no")) SeeExit(p);
    } else if (Answer(p, "Unsupported device", IDOK, "ok")) {
        CHECK(WaitForRow(p.Main, -1, "Update error. Try again please.", 5000) >= 0, "the pane shows the error");
        Sleep(ProbingBeforeExitMs);
        CHECK(Running(p), "the program waits for the unplug");
        PostMessageA(p.Main, WM_COMMAND, 105, 0);
        See("exit command");
        SeeExit(p);
    }
    Stop(p);
}

}  // namespace

int main(int argc, char** argv) {
    struct {
        const char* Name;
        bool Unsupported, Options;
    } const cases[] = {
        {"update", false, false},
        {"update-options", false, true},
        {"unsupported", true, false},
        {"unsupported-options", true, true},
    };
    if (argc != 4) {
        std::fprintf(stderr, "usage: behaviour_cases CASE APP_DIR WORK_DIR\n");
        return 2;
    }
    P.StandinNamed = argv[2];
    P.Work = argv[3];
    MakeDir(P.Work);
    for (const auto& c : cases) {
        if (std::strcmp(c.Name, argv[1]) != 0) continue;
        const std::string calls = Win(P.Work + "/calls.log");
        SetEnvironmentVariableA(standin::CallLogVariable, calls.c_str());
        Seen = std::fopen(Win(P.Work + "/seen.txt").c_str(), "wb");
        if (!Seen) {
            std::fprintf(stderr, "behaviour_cases: cannot write %s/seen.txt\n", P.Work.c_str());
            return 1;
        }
        RunCase(c.Unsupported, c.Options);
        std::fclose(Seen);
        Note("case %s: %s (%d failed checks)", c.Name, Failures ? "FAILED" : "done", Failures);
        return Failures ? 1 : 0;
    }
    std::fprintf(stderr, "behaviour_cases: no case '%s'\n", argv[1]);
    return 2;
}
