// Reading report.conf.
#include "report/report_conf.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "report/times.h"

namespace {
// A carriage return counts as a blank here, so a file with CRLF line ends reads the same. A string
// of blanks alone finds no first character and gives "", before b - a + 1 could be worked out from
// npos.
std::string Trimmed(const std::string& s) {
    const size_t a = s.find_first_not_of(" \t\r"), b = s.find_last_not_of(" \t\r");
    return a == std::string::npos ? "" : s.substr(a, b - a + 1);
}

// The ranges are spelled out so that the answer does not hang on the locale: ASCII letters,
// digits, - and _ pass, and an empty name fails.
bool IsName(const std::string& s) {
    if (s.empty() || s.size() > 32) return false;
    for (const char c : s)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_'))
            return false;
    return true;
}
}  // namespace

// The form is fixed at five characters, so "6:00" fails on its length and "24:00" on its hour.
// "06:30" gives 6 * 60 + 30 = 390. `minute` is written only on success.
bool ParseClockTime(const std::string& t, int& minute) {
    if (t.size() != 5 || t[2] != ':') return false;
    for (const size_t i : {0, 1, 3, 4})
        if (t[i] < '0' || t[i] > '9') return false;
    const int h = (t[0] - '0') * 10 + (t[1] - '0'), m = (t[3] - '0') * 10 + (t[4] - '0');
    if (h > 23 || m > 59) return false;
    minute = h * 60 + m;
    return true;
}

bool ParsePercent(const std::string& text, double& percent) {
    // strtod would also take signs, exponents, hexadecimal, "inf" and "nan", so everything but
    // digits and dots is refused first.
    if (text.empty() || text.find_first_not_of("0123456789.") != std::string::npos) return false;
    char* end = nullptr;
    // strtod sets errno on a range error but does not clear it, so an old value would look like a
    // failure.
    errno = 0;
    const double v = std::strtod(text.c_str(), &end);
    // A second dot stops strtod early: "1.2.3" leaves `end` short of the text's end and is
    // refused.
    if (errno || end != text.c_str() + text.size() || v < 0 || v > 100) return false;
    percent = v;
    return true;
}

ShiftMoments ShiftOnDay(const ShiftTimes& s, const CivilTime& day) {
    // For 22:00-06:00 the end is minute 360 and the start 1320, so `to` falls on the next date.
    // Equal times make a shift that runs to the same clock time a day later.
    CivilTime from = day, to = s.EndMinute > s.StartMinute ? day : DaysOn(day, 1);
    from.Hour = s.StartMinute / 60;
    from.Minute = s.StartMinute % 60;
    to.Hour = s.EndMinute / 60;
    to.Minute = s.EndMinute % 60;
    return ShiftMoments{LocalMs(from), LocalMs(to)};
}

LineError ReadReportConf(const std::string& path, bool mayBeMissing, ReportConf& conf) {
    std::ifstream in(path);
    if (!in) {
        // Only a file that does not exist is excused; one that is there but cannot be opened is an
        // error even for the default path.
        if (mayBeMissing && errno == ENOENT) return {};
        return {.Kind = LineErrorKind::Usage, .What = path, .Message = std::strerror(errno)};
    }
    std::string line;
    long number = 0;
    while (std::getline(in, line)) {
        // Blank and comment lines count too, so that the number in a message is the line's place
        // in the file.
        ++number;
        const std::string text = Trimmed(line);
        if (text.empty() || text[0] == '#') continue;
        auto wrong = [&](const std::string& why) {
            return LineError{.Kind = LineErrorKind::Usage,
                             .What = path + ":" + std::to_string(number),
                             .Message = why,
                             .Hint = "see man zepran-report"};
        };
        const size_t eq = text.find('=');
        if (eq == std::string::npos) return wrong("not a setting such as 'shift early = 06:00-14:00'");
        const std::string key = Trimmed(text.substr(0, eq)), value = Trimmed(text.substr(eq + 1));
        if (key == "target-fpy") {
            if (!ParsePercent(value, conf.TargetFpy)) return wrong("target-fpy is a percent from 0 to 100");
            conf.HasTargetFpy = true;
        } else if (key.rfind("shift", 0) == 0 && key.size() > 5 && (key[5] == ' ' || key[5] == '\t')) {
            // Filled aside and added to `conf` only once the name, both times and the check for a
            // repeated name have passed.
            ShiftTimes s;
            s.Name = Trimmed(key.substr(5));
            const size_t dash = value.find('-');
            if (!IsName(s.Name)) return wrong("a shift's name is up to 32 letters, digits, - or _");
            if (dash == std::string::npos || !ParseClockTime(Trimmed(value.substr(0, dash)), s.StartMinute) ||
                !ParseClockTime(Trimmed(value.substr(dash + 1)), s.EndMinute))
                return wrong("a shift is HH:MM-HH:MM, such as 06:00-14:00");
            for (const ShiftTimes& o : conf.Shifts)
                if (o.Name == s.Name) return wrong("the shift '" + s.Name + "' is given twice");
            conf.Shifts.push_back(s);
        } else {
            return wrong("unknown setting '" + key + "'");
        }
    }
    // getline ends the loop at the end of the file and on a read error alike; bad() tells the two
    // apart. Settings read before an error stay in `conf`.
    if (in.bad()) return {.Kind = LineErrorKind::Usage, .What = path, .Message = std::strerror(errno)};
    return {};
}
