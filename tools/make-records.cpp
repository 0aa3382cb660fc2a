// zepran-make-records: a seeded generator of attempt records, for the
// report's benchmark and for trying zepran-report on a line's worth of
// shifts. Each line is made by the record's own formatter (record/), so it
// is exactly what station mode writes.
//
//   zepran-make-records [--records N] [--stations K] [--seed S]
//                       [--start 2026-12-21T06:00:00Z] [--host NAME] [--format 2|3]
//
// K stations (by-id paths, as --all names them) work side by side from the
// start, with a break of half an hour after the fourth hour of each eight-hour
// shift, each updating one device after another: a device swap of 8 to 20 s,
// then an attempt whose outcome is drawn from a line's usual mix (about 90 %
// done; failures of several outcomes and causes, silent repeats, devices up
// to date or not in the catalogue, now and then an interrupted attempt). A
// device that failed or was lost is tried again at once, up to three times.
// Lines come out in the order their attempts end, as the supervisor writes
// them, on stdout. The same arguments give the same lines. With --format 3,
// the attempts are of format 3, and station mode's events are among them
// (its start and its drained end, now and then a station that ended and an
// adapter missing for a minute before an attempt), drawn apart from the
// attempts, so that both formats hold the same attempts.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "record/attempt_record.h"
#include "record/identity_text.h"
#include "record/outcomes.h"
#include "record/station_event.h"

namespace {
// splitmix64: small, fast, and the same on every platform.
struct Random {
    uint64_t State;
    uint64_t Next() {
        uint64_t z = (State += 0x9E3779B97F4A7C15ULL);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        return z ^ (z >> 31);
    }
    double Unit() { return double(Next() >> 11) / 9007199254740992.0; }  // [0, 1)
    double Between(double lo, double hi) { return lo + (hi - lo) * Unit(); }
    double Normal(double mean, double sd) {
        const double u = 1.0 - Unit(), v = Unit();
        return mean + sd * std::sqrt(-2.0 * std::log(u)) * std::cos(6.283185307179586 * v);
    }
};

// A line's id: 128 bits of the generator's.
void DrawRecordId(Random& r, char out[RecordIdSize]) {
    uint8_t id[16];
    for (int k = 0; k < 16; k += 8) {
        const uint64_t v = r.Next();
        std::memcpy(id + k, &v, 8);
    }
    FormatRecordId(id, out);
}

// A station's next attempt, drawn ahead.
struct Drawn {
    AttemptFacts Facts;
    uint32_t Device;
    OutcomeClass Class;
    bool Identity;
};

struct Station {
    std::string Name;
    char Serial[AdapterSerialSize];
    int64_t ClockMs;      // when this station's next device swap begins
    uint32_t Device = 0;  // the device being tried again, or 0
    int Tries = 0;
    Drawn Pending;
};

// An outcome and its cause, with how often a new device meets it (per mille).
struct Draw {
    int PerMille;
    int Outcome;
    Cause Why;
};
constexpr Draw NewDevice[] = {
    {900, 0, Cause::None},          {20, 201, Cause::NoReply},   {10, 201, Cause::FrameCheck},
    {5, 201, Cause::Refused},       {8, 2, Cause::NoReply},      {7, 7, Cause::NoReply},
    {15, 1, Cause::NoEcho},         {5, 1, Cause::AdapterGone},  {15, 122, Cause::None},
    {10, 121, Cause::None},         {5, InterruptedOutcome, Cause::None},
};
constexpr Draw TriedAgain[] = {
    {800, 0, Cause::None}, {120, 201, Cause::NoReply}, {50, 201, Cause::FrameCheck}, {30, 2, Cause::NoReply}};

template <size_t N>
const Draw& Pick(const Draw (&table)[N], Random& r) {
    int at = int(r.Unit() * 1000);
    for (const Draw& d : table) {
        if (at < d.PerMille) return d;
        at -= d.PerMille;
    }
    return table[0];
}

bool ParseUtc(const char* text, int64_t& ms) {
    int y, mo, d, h, mi, s;
    if (std::sscanf(text, "%4d-%2d-%2dT%2d:%2d:%2dZ", &y, &mo, &d, &h, &mi, &s) != 6) return false;
    // Days from civil (proleptic Gregorian).
    y -= mo <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    const int64_t doy = (153 * (mo + (mo > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int64_t days = era * 146097 + yoe * 365 + yoe / 4 - yoe / 100 + doy - 719468;
    ms = ((days * 24 + h) * 60 + mi) * 60000LL + s * 1000LL;
    return true;
}

int Usage() {
    std::fprintf(stderr,
                 "Usage: zepran-make-records [--records N] [--stations K] [--seed S] [--start TIME] "
                 "[--host NAME] [--format 2|3]\n");
    return 2;
}
}  // namespace

int main(int argc, char** argv) {
    long records = 1000, stationCount = 4, format = 2;
    uint64_t seed = 1;
    int64_t startMs = 0;
    std::string host = "line3-pc2";
    ParseUtc("2026-12-21T06:00:00Z", startMs);
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (i + 1 >= argc) return Usage();
        const char* v = argv[++i];
        if (a == "--records") records = std::strtol(v, nullptr, 10);
        else if (a == "--stations") stationCount = std::strtol(v, nullptr, 10);
        else if (a == "--seed") seed = std::strtoull(v, nullptr, 10);
        else if (a == "--host") host = v;
        else if (a == "--format") format = std::strtol(v, nullptr, 10);
        else if (a == "--start") {
            if (!ParseUtc(v, startMs)) return Usage();
        } else return Usage();
    }
    if (records < 0 || stationCount < 1 || stationCount > 64 || (format != 2 && format != 3)) return Usage();

    Random r{seed};
    Random happens{seed ^ 0x5eedULL};  // the events' own draws
    std::vector<Station> stations(static_cast<size_t>(stationCount));
    for (size_t i = 0; i < stations.size(); ++i) {
        std::snprintf(stations[i].Serial, sizeof stations[i].Serial, "A10KX%03zu", i + 1);
        stations[i].Name = std::string("/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_") + stations[i].Serial +
                           "-if00-port0";
        stations[i].ClockMs = startMs + int64_t(r.Between(0, 20000));
    }
    uint32_t nextDevice = 1;
    const uint8_t digest[32] = {0x09, 0x34, 0x5e, 0xa2};
    const char* catalogue = "3f4619a412d862b4f2f3423069b82c7e29dfcff84cd9b4b217eee90374b5308e";
    std::vector<char> line(RecordLineSize);
    std::string out;
    // Draws a station's next attempt; it is written once no other station's
    // ends earlier.
    auto prepare = [&](Station& st) {
        const bool again = st.Device != 0;
        st.Pending.Device = again ? st.Device : nextDevice++;
        const Draw& d = again ? Pick(TriedAgain, r) : Pick(NewDevice, r);
        AttemptFacts& f = st.Pending.Facts;
        f = AttemptFacts{};
        std::memcpy(f.AdapterSerial, st.Serial, sizeof f.AdapterSerial);
        f.Outcome = d.Outcome;
        f.Why = d.Why;
        const OutcomeClass c = OutcomeClassOf(d.Outcome);
        st.Pending.Class = c;
        double seconds = 0;
        switch (c) {
        case OutcomeClass::Done: seconds = std::max(25.0, r.Normal(29.0, 1.2)); break;
        case OutcomeClass::UpToDate: seconds = r.Between(3.2, 3.8); break;
        case OutcomeClass::NotInCatalogue: seconds = r.Between(2.8, 3.4); break;
        default: seconds = r.Between(2.0, 30.0); break;
        }
        f.Retries = r.Unit() < 0.1 ? 1 + int(r.Unit() * 3) : 0;
        if (c == OutcomeClass::Failed && d.Outcome == 201) f.Retries += 1;
        seconds += 0.2 * f.Retries;
        f.DurationMs = uint32_t(std::llround(seconds * 1000));
        int64_t swap = st.ClockMs + int64_t(r.Between(8000, 20000));
        // Each eight-hour shift stops for half an hour after its fourth hour.
        const int64_t intoShift = (swap - startMs) % (8 * 3600000LL);
        if (intoShift >= 4 * 3600000LL && intoShift < 4 * 3600000LL + 1800000) swap += 4 * 3600000LL + 1800000 - intoShift;
        f.StartedMs = swap;
        f.EndedMs = f.StartedMs + f.DurationMs;
        const bool identity = d.Outcome != 7;
        st.Pending.Identity = identity;
        if (identity) {
            const uint32_t device = st.Pending.Device;
            f.Device.Known = true;
            f.Device.Number1 = uint16_t(2024 + device / 65536);
            f.Device.Number2 = uint16_t(device % 65536);
            f.Device.HardwareId = 0x1A01;
            f.Device.BootloaderId = 0x0207;
            f.Device.SoftwareVersion = c == OutcomeClass::UpToDate ? 0x0213 : 0x0212;
            FormatIdentityText(f.Device.Number1, f.Device.Number2, f.Device.HardwareId, f.Device.BootloaderId,
                               f.Device.SoftwareVersion, f.Device.IdText);
        }
        if (identity && (c == OutcomeClass::Done || c == OutcomeClass::Failed || c == OutcomeClass::Repeated ||
                         c == OutcomeClass::Interrupted)) {
            f.Image.Chosen = true;
            std::memcpy(f.Image.Name, "ZX-100 English", 15);
            f.Image.Major = 0x02;
            f.Image.Minor = 0x13;
            std::memcpy(f.Image.Sha256, digest, sizeof digest);
        }
        f.Percent = c == OutcomeClass::Done ? 100 : f.Image.Chosen ? int(r.Between(0, 99)) : 0;
        f.RecordsSent = c == OutcomeClass::Done ? 42 : f.Percent * 41 / 100;
    };
    for (Station& st : stations) prepare(st);

    // An event line of `station` (null: of station mode) with an id of its own.
    int64_t lastEndedMs = startMs;
    auto event = [&](RecordContext context, const char* station, const EventFacts& e) {
        char recordId[RecordIdSize];
        DrawRecordId(happens, recordId);
        context.RecordId = recordId;
        context.Station = station;
        out.append(line.data(), FormatLine(context, EventLine, &e, line.data(), line.size()));
    };
    for (long n = 0; n < records; ++n) {
        // The station whose attempt ends first writes next.
        Station* s = &stations[0];
        for (Station& t : stations)
            if (t.Pending.Facts.EndedMs < s->Pending.Facts.EndedMs) s = &t;
        const AttemptFacts& f = s->Pending.Facts;
        const OutcomeClass c = s->Pending.Class;
        const bool identity = s->Pending.Identity;
        const uint32_t device = s->Pending.Device;

        char recordId[RecordIdSize];
        DrawRecordId(r, recordId);
        // An operator and a lot per eight-hour shift.
        const int64_t shift = (f.EndedMs - startMs) / (8 * 3600000LL);
        char op[16], lot[24];
        std::snprintf(op, sizeof op, "op%lld", (long long)(shift % 3 + 1));
        std::snprintf(lot, sizeof lot, "L-%04lld", (long long)(shift + 1));
        const RecordContext context = {.RecordId = recordId,
                                       .Host = host.c_str(),
                                       .Station = s->Name.c_str(),
                                       .Label = nullptr,
                                       .ProgramName = "zepran",
                                       .ProgramVersion = "1.2",
                                       .ProgramBuild = "a931f2069266",
                                       .Catalogue = catalogue,
                                       .Operator = op,
                                       .Lot = lot,
                                       .WorkOrder = nullptr,
                                       .Format = int(format)};
        if (format == 3) {
            if (n == 0) event(context, nullptr, {.Event = "started", .TimeMs = startMs, .Text = "zepran: station mode started",
                                                 .Stations = int(stationCount), .Options = "--all --record r.jsonl"});
            const double draw = happens.Unit();
            if (draw < 0.003)
                event(context, s->Name.c_str(), {.Event = "station_ended", .TimeMs = f.StartedMs - 2000,
                                                 .Text = "the station ended (signal 9); it starts again",
                                                 .How = "signal 9"});
            else if (draw < 0.006) {
                event(context, s->Name.c_str(), {.Event = "adapter_missing", .TimeMs = f.StartedMs - 61000,
                                                 .Text = "no adapter; the station waits for one"});
                event(context, s->Name.c_str(), {.Event = "adapter_back", .TimeMs = f.StartedMs - 1000,
                                                 .Text = "the adapter is back after 1 min 0 s", .ForMs = 60000});
            }
        }
        const size_t length = FormatRecordLine(context, f, line.data(), line.size());
        out.append(line.data(), length);
        if (out.size() > (1 << 20)) {
            std::fwrite(out.data(), 1, out.size(), stdout);
            out.clear();
        }

        s->ClockMs = f.EndedMs;
        lastEndedMs = std::max(lastEndedMs, f.EndedMs);
        const bool tryAgain = (c == OutcomeClass::Failed && identity) || c == OutcomeClass::Repeated;
        s->Tries = tryAgain ? s->Tries + 1 : 0;
        s->Device = tryAgain && s->Tries < 3 ? device : 0;
        if (!s->Device) s->Tries = 0;
        prepare(*s);
    }
    if (format == 3)
        event({.RecordId = nullptr, .Host = host.c_str(), .Station = nullptr, .Label = nullptr, .ProgramName = "zepran",
               .ProgramVersion = "1.2", .ProgramBuild = "a931f2069266", .Catalogue = catalogue, .Operator = nullptr,
               .Lot = nullptr, .WorkOrder = nullptr, .Format = 3},
              nullptr, {.Event = "stopped", .TimeMs = lastEndedMs + 1, .Text = "zepran: station mode ended",
                        .How = "drained", .Signal = "SIGTERM", .Status = 0});
    std::fwrite(out.data(), 1, out.size(), stdout);
    return std::fflush(stdout) == 0 ? 0 : 1;
}
