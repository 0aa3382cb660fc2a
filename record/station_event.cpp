// The station event's JSON line, into a fixed buffer.
#include "record/station_event.h"

#include <cstdio>

#include "record/attempt_record.h"

namespace {
// Room an event's cut texts leave for the members that follow them: the
// job's three texts at their longest, escaped, and the rest.
constexpr size_t AfterTexts = 3 * 6 * MaxOutsideText + 512;

void EventMembers(LineText& o, const RecordContext& c, const void* facts) {
    const EventFacts& f = *static_cast<const EventFacts*>(facts);
    char time[UtcTextSize];
    FormatUtc(f.TimeMs, time);
    AddWriterHead(o, c);
    AddWriterProgram(o, c);
    o.Member("time");
    o.String(time);
    o.Member("event");
    o.String(f.Event);
    if (f.How) {
        o.Member("how");
        o.String(f.How);
    }
    if (f.Signal) {
        o.Member("signal");
        o.String(f.Signal);
    }
    if (f.Status >= 0) {
        o.Member("status");
        o.Number(f.Status);
    }
    if (f.ForMs >= 0) {
        char seconds[32];
        std::snprintf(seconds, sizeof seconds, "%lld.%03lld", (long long)(f.ForMs / 1000), (long long)(f.ForMs % 1000));
        o.Member("seconds");
        o.Add(seconds);
    }
    if (f.LimitMs >= 0) {
        o.Member("limit_seconds");
        o.Number((f.LimitMs + 999) / 1000);
    }
    if (f.Stations >= 0) {
        o.Member("stations");
        o.Number(f.Stations);
    }
    if (f.Options) {
        o.Member("options");
        o.StringWithin(f.Options, AfterTexts + 8192);
    }
    o.Member("text");
    o.StringWithin(f.Text ? f.Text : "", AfterTexts);
    AddWriterJob(o, c);
}
}  // namespace

const RecordLineKind EventLine = {.Kind = "event", .What = "event", .Members = EventMembers};
