// The line's settings for its reports (/etc/zepran/report.conf): the
// shifts by name and the first-pass target, as "key = value" lines.
#pragma once
#include <string>
#include <vector>

#include "linebase/line_error.h"

// The file read when --config names none.
constexpr char DefaultReportConf[] = "/etc/zepran/report.conf";

struct ShiftTimes {
    std::string Name;
    int StartMinute = 0, EndMinute = 0;  // of the day, local time; an end at or before the start is the next day's
};

struct ReportConf {
    std::vector<ShiftTimes> Shifts;
    bool HasTargetFpy = false;
    double TargetFpy = 0;
};

// Reads `path` into `conf`. A missing file is no error when `mayBeMissing`
// (the default file of a machine without one); a line that is not a
// setting is a Usage error naming the file and the line.
LineError ReadReportConf(const std::string& path, bool mayBeMissing, ReportConf& conf);

// "06:00" as minutes of the day; false for anything else.
bool ParseClockTime(const std::string& text, int& minute);
// "95", "99.5": a percent from 0 to 100.
bool ParsePercent(const std::string& text, double& percent);
