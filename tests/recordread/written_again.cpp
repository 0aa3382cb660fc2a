// The writer's facts from the reader's, and the writer's line of them.
#include "tests/recordread/written_again.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <deque>
#include <optional>
#include <vector>

#include "record/attempt_record.h"
#include "record/record_line.h"
#include "record/station_event.h"

namespace {
// A text as the writer had it: the record writes each byte of a text, one
// outside printable ASCII as \u00xx, so a reader's code points up to U+00FF
// are those bytes again.
std::optional<std::string> Bytes(std::string_view utf8) {
    std::string out;
    for (size_t i = 0; i < utf8.size(); ++i) {
        const unsigned char c = utf8[i];
        // A text of U+00E9 arrives as C3 A9: 0xC3 & 0x03 is 3, shifted to 0xC0, and 0xA9 & 0x3F is
        // 0x29, so the byte is 0xE9.
        if (c < 0x80) {
            out += char(c);
        } else if ((c == 0xC2 || c == 0xC3) && i + 1 < utf8.size()) {
            out += char(((c & 0x03) << 6) | (utf8[++i] & 0x3F));
        } else {
            // A lead byte of 0xC4 or more stands for a code point past U+00FF, and a lone
            // continuation byte or a C2 or C3 at the end is no whole character. None of these can
            // be one byte of the writer's.
            return std::nullopt;
        }
    }
    return out;
}

// The texts a line's context points to, kept while the line is made.
struct Texts {
    // A short string may hold its characters inside the string object, so moving it would leave
    // the pointers handed out by Of dangling.
    std::deque<std::string> Kept;  // grows without moving what it holds
    bool Ok = true;

    // Null means two things here: the line has no such text, which leaves Ok as it was, or the
    // text cannot be turned back into bytes, which clears Ok for good. Callers go on either way
    // and look at Ok once at the end.
    const char* Of(const TextFact& t) {
        if (!t) return nullptr;
        const std::optional<std::string> bytes = Bytes(*t);
        if (!bytes) {
            Ok = false;
            return nullptr;
        }
        return Kept.emplace_back(*bytes).c_str();
    }
    template <size_t N>
    void Into(const TextFact& t, char (&out)[N]) {
        // N counts the terminating zero, so an array of 16 takes a text of at most 15 bytes. A
        // longer one clears Ok rather than being cut, while an absent one leaves the array as the
        // caller zeroed it.
        const char* s = Of(t);
        if (!s || std::strlen(s) >= N) {
            Ok = Ok && !t;
            return;
        }
        std::snprintf(out, N, "%s", s);
    }
};

// The copy gives sscanf the terminating zero that a string_view into a longer text lacks.
int HexByte(std::string_view two) {
    unsigned v = 0;
    return std::sscanf(std::string(two).c_str(), "%2x", &v) == 1 ? int(v) : -1;
}

DeviceFacts DeviceOf(const DeviceFact& d, Texts& texts) {
    DeviceFacts out = {};
    out.Known = d.Known;
    out.Number1 = d.Number1;
    out.Number2 = d.Number2;
    out.HardwareId = d.HardwareId.value_or(0);
    out.BootloaderId = d.BootloaderId.value_or(0);
    out.SoftwareVersion = d.SoftwareVersion.value_or(0);
    texts.Into(d.IdText, out.IdText);
    return out;
}

// The name alone decides whether there was an image: without one the result stays zeroed and not
// Chosen, and version and digest are not looked at.
ImageFacts ImageOf(const ImageFact& image, Texts& texts) {
    ImageFacts out = {};
    if (!image.Name) return out;
    out.Chosen = true;
    texts.Into(image.Name, out.Name);
    const std::string_view version = image.Version.value_or("");
    const std::string_view digest = image.Sha256.value_or("");
    // The sizes are checked before any substr below. A missing version or digest counts as empty
    // and so fails here too. "01.0a" passes and gives Major 1 and Minor 10.
    if (version.size() != 5 || version[2] != '.' || digest.size() != 64) {
        texts.Ok = false;
        return out;
    }
    out.Major = uint8_t(HexByte(version.substr(0, 2)));
    out.Minor = uint8_t(HexByte(version.substr(3, 2)));
    for (size_t i = 0; i < 32; ++i) out.Sha256[i] = uint8_t(HexByte(digest.substr(2 * i, 2)));
    return out;
}

// No cause in the line is Cause::None, but a name that matches none gives nullopt, so the caller
// can tell the two apart. The search ends at Interrupted, so a cause numbered after it would not
// be found.
std::optional<Cause> CauseOf(const TextFact& name) {
    if (!name) return Cause::None;
    for (int c = 0; c <= int(Cause::Interrupted); ++c)
        if (*name == CauseName(Cause(c))) return Cause(c);
    return std::nullopt;
}
// What the line says of its writer; an event of no one station names none.
RecordContext WriterOf(const RecordFacts& f, Texts& texts) {
    // The pointers lead into `texts`, which has to outlive the context and the formatting of the
    // line.
    return {.RecordId = texts.Of(f.RecordId),
            .Host = texts.Of(f.Host),
            .Station = f.Kind == LineKind::Event && f.Station.empty() ? nullptr : texts.Of(TextFact(f.Station)),
            .Label = texts.Of(f.Label),
            .ProgramName = texts.Of(f.ProgramName),
            .ProgramVersion = texts.Of(f.ProgramVersion),
            .ProgramBuild = texts.Of(f.ProgramBuild),
            .Catalogue = texts.Of(f.Catalogue),
            .Operator = texts.Of(f.Operator),
            .Lot = texts.Of(f.Lot),
            .WorkOrder = texts.Of(f.WorkOrder),
            .Format = f.Format,
            .Simulated = f.Simulated};
}
}  // namespace

std::string WrittenAgain(const RecordFacts& f) {
    Texts texts;
    AttemptFacts a = {};
    texts.Into(f.AdapterSerial, a.AdapterSerial);
    a.StartedMs = f.StartedMs;
    a.EndedMs = f.EndedMs;
    // Rounded, not cut: 1.005 * 1000 is 1004.9999999999999 as a double, which a plain cast would
    // make 1004 ms.
    a.DurationMs = uint32_t(std::llround(f.Seconds * 1000));
    a.Device = DeviceOf(f.Device, texts);
    a.Image = ImageOf(f.Image, texts);
    a.Bridged = f.Bridged;
    a.BridgedDevice = DeviceOf(f.BridgedDevice, texts);
    a.BridgedImage = ImageOf(f.BridgedImage, texts);
    a.BridgedOutcome = f.BridgedOutcome.value_or(0);
    a.Outcome = f.Outcome;
    // An unknown cause goes into the facts as None for the moment; `why` stays empty and makes the
    // check below refuse the line.
    const std::optional<Cause> why = CauseOf(f.Cause);
    a.Why = why.value_or(Cause::None);
    a.Percent = f.Percent.value_or(0);
    a.RecordsSent = f.RecordsSent.value_or(0);
    a.Retries = f.Retries.value_or(0);
    const RecordContext c = WriterOf(f, texts);
    // Checked only after every text has been through `texts`, since a failure there shows in
    // nothing but Ok or a null pointer.
    if (!why || !texts.Ok || !c.RecordId || !c.Host || !c.ProgramName || !c.ProgramVersion || !c.ProgramBuild ||
        !c.Catalogue)
        return "";
    std::vector<char> line(RecordLineSize);
    const size_t n = FormatRecordLine(c, a, line.data(), line.size());
    // The length n includes the line feed, which is dropped here; 0 means that no line was made.
    return n ? std::string(line.data(), n - 1) : "";
}

std::string EventWrittenAgain(const RecordFacts& f) {
    Texts texts;
    // A named copy, because e.Event points into it until FormatLine has run.
    const std::string event(f.Event.Event);
    EventFacts e = {.Event = event.c_str(),
                    .TimeMs = f.Event.TimeMs,
                    .Text = texts.Of(f.Event.Text),
                    .How = texts.Of(f.Event.How),
                    .Signal = texts.Of(f.Event.Signal),
                    .Status = f.Event.Status.value_or(-1),
                    .Stations = f.Event.Stations.value_or(-1),
                    .Options = texts.Of(f.Event.Options)};
    if (f.Event.Seconds) e.ForMs = int64_t(std::llround(*f.Event.Seconds * 1000));
    if (f.Event.LimitSeconds) e.LimitMs = *f.Event.LimitSeconds * 1000;
    const RecordContext c = WriterOf(f, texts);
    // An event needs its text, but unlike an attempt it may lack the program's version and build.
    if (!texts.Ok || !e.Text || !c.RecordId || !c.Host || !c.ProgramName || !c.Catalogue) return "";
    std::vector<char> line(RecordLineSize);
    const size_t n = FormatLine(c, EventLine, &e, line.data(), line.size());
    return n ? std::string(line.data(), n - 1) : "";
}
