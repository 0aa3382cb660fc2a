// The lines of a port notice.
#include "cli/port_notice.h"

#include "cli/options.h"
#include "pane/status_pane.h"
#include "record/printable.h"

namespace {
// "Port PATH: reason" as one pane line; a path too long for it keeps its
// start and its end.
std::string PortLine(const std::string& path, const std::string& reason) {
    const std::string tail = ": " + reason;
    const size_t limit = size_t(StatusLineSize - 1) - 5;
    const size_t room = tail.size() + 16 < limit ? limit - tail.size() : 16;
    std::string shown = path;
    if (shown.size() > room)
        shown = path.substr(0, room / 2 - 2) + "..." + path.substr(path.size() - (room - room / 2 - 1));
    return "Port " + shown + tail;
}

bool Waited(const TtyPortRefusal& notice) { return notice.Verdict == PortVerdict::Absent; }
}  // namespace

std::vector<std::string> PortNoticeLines(const TtyPortRefusal& notice, const char* path) {
    const std::string reason = Printable(notice.Reason);
    std::vector<std::string> lines = {
        PortLine(Printable(path), Waited(notice) ? reason + "; waiting for it" : reason)};
    if (notice.Verdict == PortVerdict::PermissionDenied) lines.push_back(PermissionHint);
    return lines;
}

std::string PortNoticeMessage(const TtyPortRefusal& notice, const char* path) {
    if (Waited(notice)) return "";
    std::string message = "zepran: port " + Printable(path) + ": " + Printable(notice.Reason);
    if (notice.Verdict == PortVerdict::PermissionDenied) message += std::string(" (") + PermissionHint + ")";
    return message + "\n";
}

std::string AppendPortNotice(const TtyPortRefusal& notice) {
    // The named path whole: the notice's copy is cut to PATH_MAX.
    const char* path = notice.NamedPath ? notice.NamedPath : notice.Path;
    for (const std::string& line : PortNoticeLines(notice, path)) AppendStatusLine(line.c_str());
    return PortNoticeMessage(notice, path);
}

void StopIfPortRefused(const TtyBackendState* tty) {
    TtyPortRefusal refusal;
    if (TtyPortRefused(tty, &refusal)) throw PortRefusedStop{};
}
