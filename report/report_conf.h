// The line's settings for its reports (/etc/zepran/report.conf): the
// shifts by name and the first-pass target, as "key = value" lines.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "linebase/line_error.h"
#include "recordread/record_time.h"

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

// When a shift that starts on the local date `day` starts and ends (UTC
// milliseconds): one that ends at or before its start ends the next day; a
// start or end the clocks skipped is the moment they jumped.
struct ShiftMoments {
    int64_t FromMs = 0, ToMs = 0;
};
ShiftMoments ShiftOnDay(const ShiftTimes& s, const CivilTime& day);

// Reads `path` into `conf`. A missing file is no error when `mayBeMissing`
// (the default file of a machine without one); a line that is not a
// setting is a Usage error naming the file and the line.
LineError ReadReportConf(const std::string& path, bool mayBeMissing, ReportConf& conf);

// "06:00" as minutes of the day; false for anything else.
bool ParseClockTime(const std::string& text, int& minute);
// "95", "99.5": a percent from 0 to 100.
bool ParsePercent(const std::string& text, double& percent);
