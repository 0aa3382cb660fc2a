// The charts, drawn as SVG text: a plot area with a value axis on the left
// (and one for percentages on the right of the Pareto), bars, and labels.
#include "report/svg_charts.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>

#include "report/presentation.h"
#include "report/times.h"

namespace {
// Near enough for layout: the width of one character of a tick label (10
// px) and of a value label (9 px) in the page's sans-serif font.
constexpr double TickChar = 6.0;
constexpr double ValueChar = 5.4;

// Declared apart to carry the attribute, which lets the compiler check the arguments against the
// format: the format is parameter 2, and its values start at 3.
void Add(std::string& out, const char* format, ...) __attribute__((format(printf, 2, 3)));
// Appends one formatted piece and escapes nothing, so text from the records has to go through
// Escaped before it is passed in.
void Add(std::string& out, const char* format, ...) {
    char text[1024];
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    // vsnprintf returns the length the whole text would have had, which may be more than it wrote.
    // The append is held to the 1023 characters the buffer can contain, and a negative result adds
    // nothing.
    if (n > 0) out.append(text, size_t(std::min(n, int(sizeof text) - 1)));
}

// Pixels of the drawing. SVG counts y downwards, so Bottom is the larger number and Height comes
// out positive.
struct Area {
    double Left, Top, Right, Bottom;
    double Width() const { return Right - Left; }
    double Height() const { return Bottom - Top; }
};

// A value axis from 0: its top and the step between its ticks.
struct Scale {
    double Max, Step;
    // 0 lies on Bottom and Max on Top. With Top 50 and Bottom 168, 50 of 100 lands at 168 - 0.5 *
    // 118 = 109. Max must not be 0.
    double Y(const Area& a, double v) const { return a.Bottom - v / Max * a.Height(); }
};

// Whole counts: a step of 1, 2 or 5 times a power of ten, at most five steps.
Scale CountScale(double max) {
    // The steps are tried in rising order: 1, 2, 5, 10, 20 and so on. For 23, steps 1 and 2 reach
    // only 5 and 10, while 5 reaches 25 and is taken.
    for (double magnitude = 1;; magnitude *= 10)
        for (const double m : {1.0, 2.0, 5.0}) {
            const double step = m * magnitude;
            // The top is the first multiple of the step at or above `max`: 23 with step 5 gives
            // 25. A `max` of 0 would give a top of 0, and Y would divide by it, so the top is at
            // least one step.
            if (max <= 5 * step) return Scale{std::max(step, std::ceil(max / step) * step), step};
        }
}
// Fixed, so that charts of yields can be compared by eye: ticks at 0, 25, 50, 75 and 100.
constexpr Scale PercentScale = {100, 25};

// Starts the element and leaves it open, so each chart must end with Close. `name` also makes the
// id that ties the drawing to its title for screen readers; it goes in unescaped and must be
// unique on the page.
void Open(std::string& out, const char* name, const std::string& title, int width, int height) {
    Add(out,
        "<svg data-chart=\"%s\" width=\"%d\" height=\"%d\" viewBox=\"0 0 %d %d\" role=\"img\" "
        "aria-labelledby=\"%s-title\">\n<title id=\"%s-title\">%s</title>\n"
        "<text class=\"chart-title\" x=\"4\" y=\"15\">%s</text>\n",
        name, width, height, width, height, name, name, Escaped(title).c_str(), Escaped(title).c_str());
}

void Close(std::string& out) { out += "</svg>\n"; }

// Grid lines, tick figures and the axis's name; `right` puts them on the
// right-hand side.
void ValueAxis(std::string& out, const Area& a, const Scale& s, const char* name, bool right, const char* unit,
               int width) {
    // The bound lies half a step past the top, so that rounding in the repeated additions cannot
    // lose the last tick: for a top of 25 and step 5 it is 27.5, and the loop still ends after 25.
    for (double v = 0; v <= s.Max + s.Step / 2; v += s.Step) {
        const double y = s.Y(a, v);
        if (!right)
            Add(out, "<line class=\"grid\" x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\"/>\n", a.Left, y, a.Right, y);
        // A text's y is its baseline; 3.5 px lower puts the middle of the figure about level with
        // its grid line.
        Add(out, "<text class=\"tick\" x=\"%.1f\" y=\"%.1f\" text-anchor=\"%s\">%s%s</text>\n",
            right ? a.Right + 5 : a.Left - 5, y + 3.5, right ? "start" : "end", Fixed(v, 0).c_str(), unit);
    }
    const double x = right ? width - 10 : 12;
    Add(out,
        "<text class=\"axis-label\" transform=\"translate(%.1f,%.1f) rotate(%d)\" text-anchor=\"middle\">%s</text>\n",
        x, (a.Top + a.Bottom) / 2, right ? 90 : -90, name);
}

// The baseline and the name of the axis along the bottom.
void BaseAxis(std::string& out, const Area& a, const char* name, int height) {
    // SVG paints in the order of the text. The charts call this after ValueAxis, so the baseline
    // lies over the grid line of 0, and they draw the bars after both.
    Add(out, "<line class=\"axis\" x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\"/>\n", a.Left, a.Bottom, a.Right,
        a.Bottom);
    Add(out, "<text class=\"axis-label\" x=\"%.1f\" y=\"%d\" text-anchor=\"middle\">%s</text>\n",
        (a.Left + a.Right) / 2, height - 4, name);
}

// A label of one or two lines under the baseline at `x`, turned when its
// line is wider than `room`.
void BaseLabel(std::string& out, const Area& a, double x, double room, const std::string& first,
               const std::string& second) {
    // Only an estimate from the longer of the two lines, as the page's font cannot be measured
    // here.
    const double wide = TickChar * double(std::max(first.size(), second.size()));
    if (wide <= room) {
        Add(out, "<text class=\"tick\" x=\"%.1f\" y=\"%.1f\" text-anchor=\"middle\">%s", x, a.Bottom + 13,
            Escaped(first).c_str());
        // Giving x again puts the second line under the first instead of after it.
        if (!second.empty())
            Add(out, "<tspan x=\"%.1f\" dy=\"11\">%s</tspan>", x, Escaped(second).c_str());
        out += "</text>\n";
        return;
    }
    // Turned, the label is one line that ends at its tick and runs down to the left, so it no
    // longer needs the width of its slot.
    const std::string both = second.empty() ? first : first + " " + second;
    Add(out, "<text class=\"tick\" transform=\"translate(%.1f,%.1f) rotate(-35)\" text-anchor=\"end\">%s</text>\n",
        x + 3, a.Bottom + 10, Escaped(both).c_str());
}

// A bar from the baseline to `value`, with its figure above it (turned up
// when the bar is narrower than the figure; only in its tooltip when even
// that has no room) and its tooltip.
void Bar(std::string& out, const Area& a, const Scale& s, double x, double width, double value, const char* cls,
         const std::string& figure, const std::string& tooltip) {
    // A value above the scale is drawn at full height rather than out of the plot. Negative values
    // must be raised to 0 by the caller, since a rectangle may not have a negative height.
    const double top = s.Y(a, std::min(value, s.Max));
    // The title stands in a group with both the bar and its figure, so the tooltip shows over
    // either.
    Add(out, "<g><title>%s</title><rect class=\"%s\" x=\"%.1f\" y=\"%.1f\" width=\"%.1f\" height=\"%.1f\"/>",
        Escaped(tooltip).c_str(), cls, x, top, width, a.Bottom - top);
    const double wide = ValueChar * double(figure.size());
    // The figure may stick out by 3 px on each side of its bar.
    if (wide <= width + 6) {
        Add(out, "<text class=\"value\" x=\"%.1f\" y=\"%.1f\" text-anchor=\"middle\">%s</text>", x + width / 2,
            top - 3, Escaped(figure).c_str());
    } else if (width >= 7 && top - 3 - wide >= a.Top - 30) {
        // A turned figure needs a bar of 7 px and may reach up to 30 px above the plot. With the
        // plot's top at 50, a full bar with four characters reaches 50 - 3 - 21.6 = 25.4, which is
        // still below the limit of 20.
        Add(out,
            "<text class=\"value\" transform=\"translate(%.1f,%.1f) rotate(-90)\" text-anchor=\"start\">%s</text>",
            x + width / 2 + 3, top - 3, Escaped(figure).c_str());
    }
    out += "</g>\n";
}

// Centred in `a`; the words go in unescaped, so they must be plain text.
void Note(std::string& out, const Area& a, const char* text) {
    Add(out, "<text class=\"note\" x=\"%.1f\" y=\"%.1f\" text-anchor=\"middle\">%s</text>\n",
        (a.Left + a.Right) / 2, (a.Top + a.Bottom) / 2, text);
}

// A legend entry at (x, y): a swatch of `cls` and its words.
void Legend(std::string& out, double x, double y, const char* cls, const char* words) {
    // `y` is the baseline of the words; the swatch runs from 9 px above it to 1 px below, level
    // with the letters.
    Add(out, "<rect class=\"%s\" x=\"%.1f\" y=\"%.1f\" width=\"10\" height=\"10\"/>", cls, x, y - 9);
    Add(out, "<text class=\"legend\" x=\"%.1f\" y=\"%.1f\">%s</text>\n", x + 14, y, words);
}

// A name cut to `chars` characters, with an ellipsis when cut.
std::string Cut(const std::string& name, size_t chars) {
    if (name.size() <= chars) return name;
    // The ellipsis takes the last place: a name of 25 cut to 20 keeps 19 and the ellipsis.
    return name.substr(0, chars > 1 ? chars - 1 : 0) + "\xE2\x80\xA6";
}

std::string ChartName(const StationFigures& s) { return Printable(StationShortName(s)); }
}  // namespace

// Both kinds of quote are replaced too, so the result fits inside an attribute as well as between
// tags. Text must pass through once only: a second pass would turn the & of "&lt;" into "&amp;"
// and show the code instead of the sign.
std::string Escaped(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#39;"; break;
        default:
            // Without the cast, bytes of 0x80 and above would be negative where char is signed and
            // be taken for control characters, which would break UTF-8 names.
            if ((unsigned char)c < 0x20 || c == 0x7F) out += Printable(std::string_view(&c, 1));
            else out += c;
        }
    }
    return out;
}

std::string YieldChart(const Figures& f) {
    constexpr int W = 700, H = 220;
    // Only the first stations of the list are drawn, in the order the figures give them; the title
    // says so when some are left out.
    const size_t n = std::min(f.Stations.size(), ChartStations);
    std::string title = "First-pass and final yield per station, over the devices worked";
    if (f.Stations.size() > n)
        title += " (the first " + std::to_string(n) + " of " + std::to_string(f.Stations.size()) + ")";
    std::string out;
    Open(out, "yield", title, W, H);
    // The margins hold the tick figures on the left, the title and legend above, and the station
    // names with the axis's name below.
    const Area a{48, 50, W - 12.0, H - 52.0};
    ValueAxis(out, a, PercentScale, "Yield (%)", false, "", W);
    BaseAxis(out, a, "Station", H);
    Legend(out, W - 250, 32, "bar first-pass", "First pass");
    Legend(out, W - 150, 32, "bar final", "Final");
    if (n == 0) Note(out, a, "no attempts");
    // Without stations there is nothing to divide by, and the loop below does not run.
    const double slot = n ? a.Width() / double(n) : 0;
    // Two bars of 38% leave about a quarter of the slot as a gap between stations. The plot is 640
    // px wide: 16 stations have slots of 40 px and bars of 15.2, while 4 stations would get 60.8
    // and are held to 40.
    const double bar = std::min(40.0, slot * 0.38);
    for (size_t i = 0; i < n; ++i) {
        const StationFigures& s = f.Stations[i];
        const double centre = a.Left + slot * (double(i) + 0.5);
        const std::string name = ChartName(s);
        const double first = FirstPassYield(s), final = FinalYield(s);
        const std::string worked = " of " + std::to_string(s.Devices.Worked) + " devices worked";
        // A station below the target: its bar outlined, "!" on its figure
        // and its name, so that the mark does not rest on colour alone.
        const std::string mark = s.BelowTarget ? "!" : "";
        // The pair stands 1 px either side of the centre. A negative yield is drawn as a bar of no
        // height, while the figure and the tooltip are made from the value as it is.
        Bar(out, a, PercentScale, centre - bar - 1, bar, std::max(first, 0.0),
            s.BelowTarget ? "bar first-pass below-target" : "bar first-pass", PercentText(first) + mark,
            name + ": first pass " + PercentText(first) + worked + (s.BelowTarget ? ", below the target" : ""));
        Bar(out, a, PercentScale, centre + 1, bar, std::max(final, 0.0), "bar final", PercentText(final),
            name + ": final " + PercentText(final) + worked);
        // The mark is added after the cut, so that a long name cannot lose it. 4 px of the slot
        // are kept free between neighbouring names.
        BaseLabel(out, a, centre, slot - 4, Cut(name, 20) + mark, "");
    }
    // A negative target draws no line, while a target of 0 does. It comes after the bars so that
    // it lies over them.
    if (f.TargetFpy >= 0) {
        const double y = PercentScale.Y(a, f.TargetFpy);
        Add(out,
            "<g data-target=\"%s\"><title>first-pass target %s</title>"
            "<line class=\"target\" x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\"/>"
            "<text class=\"target-label\" x=\"%.1f\" y=\"%.1f\" text-anchor=\"end\">target %s</text></g>\n",
            Fixed(f.TargetFpy, 1).c_str(), PercentText(f.TargetFpy).c_str(), a.Left, y, a.Right, y, a.Right - 2,
            y - 3, PercentText(f.TargetFpy).c_str());
    }
    Close(out);
    return out;
}

namespace {
// One bar of a horizontal Pareto: its words (the outcome's label, and the
// cause on a second line), its count and the cumulative share.
struct ParetoRow {
    std::string Label, Cause, Tooltip;
    long Count;
    double Cumulative;
    // Written into the drawing unescaped and held only as a pointer, so it should be a string
    // literal. The texts above it are escaped when they are drawn.
    const char* Class;
};

// The outcome's words split into the label and the cause ("record not
// accepted: no reply" into two lines).
void SplitWords(const std::string& words, std::string& label, std::string& cause) {
    // The first colon followed by a blank splits the words; later ones stay in the cause. "a: b:
    // c" gives "a" and "b: c", and words without such a colon are all label.
    const size_t colon = words.find(": ");
    label = colon == std::string::npos ? words : words.substr(0, colon);
    cause = colon == std::string::npos ? "" : words.substr(colon + 2);
}

// A Pareto with its bars across, so that each bar is named in words that
// print: the words on the left, the count at the bar's end, the cumulative
// share on the right.
std::string HorizontalPareto(const char* name, const std::string& title, const char* axis,
                             const std::vector<ParetoRow>& rows, const char* none) {
    constexpr int W = 345, H = 230;
    // The plot runs from 40 to 206, which is 166 px, and eight rows of 19 take 152. Raising
    // ParetoBars needs a look at H, as the charts may pass one row more than that number.
    constexpr double Words = 172, Row = 19;
    std::string out;
    Open(out, name, title, W, H);
    const Area a{Words, 40, W - 44.0, H - 24.0};
    long most = 0;
    // The longest bar belongs to the largest count, wherever it stands: the row of the others can
    // be larger than the rows before it.
    for (const ParetoRow& r : rows) most = std::max(most, r.Count);
    Add(out, "<text class=\"axis-label\" x=\"%.1f\" y=\"%d\" text-anchor=\"middle\">%s</text>\n",
        (a.Left + a.Right) / 2, H - 4, axis);
    Add(out, "<text class=\"axis-label\" x=\"%d\" y=\"32\" text-anchor=\"end\">Cumulative</text>\n", W - 2);
    Add(out, "<line class=\"axis\" x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\"/>\n", a.Left, a.Top, a.Left,
        a.Bottom);
    // With no rows the column for the words is empty, so the note is centred over nearly the whole
    // width.
    if (rows.empty()) Note(out, Area{4, a.Top, double(W) - 4, a.Bottom}, none);
    for (size_t i = 0; i < rows.size(); ++i) {
        const ParetoRow& r = rows[i];
        const double y = a.Top + Row * double(i);
        // 24 px stay free for the count after the longest bar. The plot is 129 px wide, so the
        // largest count gets 105 px, and 10 out of 40 gets 26.25. If all counts are 0 there is no
        // division.
        const double wide = most ? (a.Width() - 24) * double(r.Count) / double(most) : 0;
        // At least 1 px, so that a small count beside a very large one can still be seen.
        Add(out, "<g><title>%s</title><rect class=\"%s\" x=\"%.1f\" y=\"%.1f\" width=\"%.1f\" height=\"%.1f\"/>",
            Escaped(r.Tooltip).c_str(), r.Class, a.Left, y + 2, std::max(wide, 1.0), Row - 5);
        Add(out, "<text class=\"value\" x=\"%.1f\" y=\"%.1f\">%ld</text></g>\n", a.Left + std::max(wide, 1.0) + 3,
            y + 12, r.Count);
        // With a cause below it the label moves up 4 px, so that the two lines, at 8 and 17, share
        // the row that a single line at 12 would have.
        Add(out, "<text class=\"tick\" x=\"%.1f\" y=\"%.1f\" text-anchor=\"end\">%s", a.Left - 4,
            y + (r.Cause.empty() ? 12 : 8), Escaped(Cut(r.Label, 30)).c_str());
        if (!r.Cause.empty())
            Add(out, "<tspan class=\"cause\" x=\"%.1f\" dy=\"9\">%s</tspan>", a.Left - 4,
                Escaped(Cut(r.Cause, 34)).c_str());
        out += "</text>\n";
        Add(out, "<text class=\"value cumulative-value\" x=\"%d\" y=\"%.1f\" text-anchor=\"end\">%s</text>\n", W - 2,
            y + 12, PercentText(r.Cumulative).c_str());
    }
    Close(out);
    return out;
}
}  // namespace

std::string ParetoChart(const Figures& f) {
    std::vector<ParetoRow> rows;
    // One kind more than ParetoBars is drawn as itself: a row for the others would take the same
    // room and say less. With two or more extra, the first ParetoBars are drawn and the rest are
    // added together.
    const size_t drawn = f.Pareto.size() <= ParetoBars + 1 ? f.Pareto.size() : ParetoBars;
    for (size_t i = 0; i < drawn; ++i) {
        const FailureKind& k = f.Pareto[i];
        ParetoRow r{"", "", "", k.Count, k.CumulativePercent, "bar failure"};
        SplitWords(Printable(k.Words), r.Label, r.Cause);
        // The tooltip has the whole text, as the drawn label and cause may be cut.
        r.Tooltip = std::to_string(k.Outcome) + " " + Printable(CauseShown(k.Cause)) + ": " +
                    Printable(k.OutcomeText) + ", " + Counted(k.Count, "attempt", "attempts");
        rows.push_back(r);
    }
    if (drawn < f.Pareto.size()) {
        long rest = 0;
        for (size_t i = drawn; i < f.Pareto.size(); ++i) rest += f.Pareto[i].Count;
        // This row is the last, so the cumulative share is 100 by then.
        rows.push_back(ParetoRow{"other outcomes and causes", "", Counted(rest, "attempt", "attempts"), rest, 100,
                                 "bar failure"});
    }
    std::string title = "Failed attempts by why (" + Counted(f.Failures, "attempt", "attempts");
    // Operator stops are named in the title alone, apart from the count of failures.
    if (f.Stops) title += "; " + Counted(f.Stops, "operator stop", "operator stops") + " apart";
    return HorizontalPareto("pareto", title + ")", "Attempts", rows, "no failures");
}

std::string FirstResultsChart(const Figures& f) {
    std::vector<ParetoRow> rows;
    // The same rule as in ParetoChart: a single extra reason is drawn rather than hidden behind a
    // row for the others.
    const size_t drawn = f.Losses.size() <= ParetoBars + 1 ? f.Losses.size() : ParetoBars;
    for (size_t i = 0; i < drawn; ++i) {
        const LossKind& k = f.Losses[i];
        ParetoRow r{"", "", "", k.Devices, k.CumulativePercent, k.InYield() ? "bar failure" : "bar kept-out"};
        SplitWords(Printable(k.Words), r.Label, r.Cause);
        // A reason outside the yields is told in words too, so that the difference does not rest
        // on the bar's class alone. A cause already on the second line is kept.
        if (!k.InYield() && r.Cause.empty()) r.Cause = "kept out of the yields";
        r.Tooltip = Printable(k.Words) + ": " + Counted(k.Devices, "device", "devices");
        rows.push_back(r);
    }
    if (drawn < f.Losses.size()) {
        long rest = 0;
        for (size_t i = drawn; i < f.Losses.size(); ++i) rest += f.Losses[i].Devices;
        rows.push_back(ParetoRow{"other reasons", "", Counted(rest, "device", "devices"), rest, 100, "bar kept-out"});
    }
    // The title is worked out from the line's totals and not from the rows: 100 devices with 92
    // passed first give "8 of 100".
    const FirstResults& d = f.Line.Devices;
    return HorizontalPareto("first-results",
                            "Why devices did not pass first (" + std::to_string(d.Devices - d.FirstPass) + " of " +
                                std::to_string(d.Devices) + ")",
                            "Devices", rows, "every device passed first");
}

std::string HoursChart(const Figures& f) {
    constexpr int W = 345, H = 230;
    std::string out;
    Open(out, "units-per-hour", "Units per hour", W, H);
    long most = 0;
    for (const HourCount& h : f.Hours) most = std::max(most, h.Units);
    const Area a{44, 50, W - 10.0, H - 50.0};
    // Without hours or units the scale still goes from 0 to 1, so the axis can be drawn.
    const Scale counts = CountScale(double(most));
    ValueAxis(out, a, counts, "Units", false, "", W);
    // The joined string is a temporary that lives until the call ends, which is long enough, as
    // BaseAxis does not keep the pointer.
    BaseAxis(out, a, ("Hour (local time, " + (f.HasSpan ? SpanZoneText(f.FromMs, f.ToMs) : std::string("-")) + ")").c_str(), H);
    if (f.Hours.empty()) Note(out, a, "no attempts");
    // A negative rate stands for no average, and the legend then leaves it out.
    std::string legend = f.UnitsPerHour < 0 ? "" : "average " + Fixed(f.UnitsPerHour, 1) + " over " +
                                                   DurationText(f.RateToMs - f.RateFromMs);
    bool partial = false;
    for (const HourCount& h : f.Hours) partial = partial || h.Partial;
    if (partial) legend += "; * a partial hour";
    if (!f.LeftOut.empty())
        legend += "; and " + Counted(long(f.LeftOut.size()), "attempt", "attempts") + " outside these hours";
    Add(out, "<text class=\"legend\" x=\"4\" y=\"32\">%s</text>\n", Escaped(legend).c_str());
    const size_t n = f.Hours.size();
    const double slot = n ? a.Width() / double(n) : 0;
    // With very many hours a bar would shrink to nothing, so it keeps at least 1 px.
    const double bar = std::max(1.0, slot * 0.8);
    // Every k-th hour is named, so that names do not run into each other.
    const size_t every = std::max<size_t>(1, size_t(std::ceil(TickChar * 5.5 / std::max(slot, 0.01))));
    for (size_t i = 0; i < n; ++i) {
        const HourCount& h = f.Hours[i];
        const double x = a.Left + slot * double(i) + (slot - bar) / 2;
        const std::string hour = HourText(h.StartMs, "%H:%M");
        // A partial hour is marked by an asterisk on its figure as well as by its class, and the
        // tooltip gives its minutes.
        Bar(out, a, counts, x, bar, double(h.Units), h.Partial ? "bar hour partial" : "bar hour",
            std::to_string(h.Units) + (h.Partial ? "*" : ""),
            HourText(h.StartMs, "%Y-%m-%d %H:%M") + ": " + Counted(h.Units, "unit", "units") + ", " +
                Counted(h.Attempts, "attempt", "attempts") +
                (h.Partial ? ", a partial hour of " + std::to_string(h.Minutes) + " min" : ""));
        // With 24 hours a slot is 291 / 24 = 12.1 px and a name needs 33, so every third hour is
        // named.
        if (i % every == 0) {
            // Compared with the hour named before and not with the hour before: midnight may fall
            // on an hour without a name, and the new date would then not be shown. The first name
            // has the date in any case.
            const bool newDay = i == 0 || LocalTimeText(f.Hours[i - every].StartMs, "%F") !=
                                              LocalTimeText(h.StartMs, "%F");
            BaseLabel(out, a, x + bar / 2, slot * double(every), hour,
                      newDay ? LocalTimeText(h.StartMs, "%m-%d") : "");
        }
    }
    Close(out);
    return out;
}

std::string CycleChart(const Figures& f) {
    constexpr int W = 345, H = 230;
    std::string out;
    Open(out, "cycle-time", "Cycle time of the done attempts", W, H);
    long most = 0;
    for (const HistogramBin& b : f.Histogram) most = std::max(most, b.Count);
    const Area a{44, 50, W - 10.0, H - 50.0};
    const Scale counts = CountScale(double(most));
    ValueAxis(out, a, counts, "Attempts", false, "", W);
    BaseAxis(out, a, "Seconds", H);
    if (f.Histogram.empty()) Note(out, a, "no done attempts");
    const size_t n = f.Histogram.size();
    // The bins from a multiple of their width, and after them the open bin
    // of the cycles at the cap or above, named by its cap under its middle.
    const bool open = n && f.Histogram.back().Open;
    // The open bin has no upper edge to name, so the edges are counted over the others.
    const size_t closed = open ? n - 1 : n;
    const double slot = n ? a.Width() / double(n) : 0;
    // Whole seconds are written without a decimal and others with one: 2000 gives "2" and 1500
    // gives "1.5".
    auto seconds = [](int64_t ms) { return Fixed(double(ms) / 1000, ms % 1000 ? 1 : 0); };
    // Every k-th edge is named, so that names do not run into each other.
    size_t widest = 1;
    // The widest edge sets the spacing for all the names.
    for (size_t i = 0; i < closed; ++i) widest = std::max(widest, seconds(f.Histogram[i].ToMs).size());
    // One character more than the widest keeps a gap. With 20 bins a slot is 14.55 px, and edges
    // of two characters need 18, so every second edge is named.
    const size_t every = n ? std::max<size_t>(1, size_t(std::ceil(TickChar * double(widest + 1) / slot))) : 1;
    for (size_t i = 0; i < n; ++i) {
        const HistogramBin& b = f.Histogram[i];
        const double x = a.Left + slot * double(i);
        const std::string range =
            b.Open ? seconds(b.FromMs) + " s or more" : seconds(b.FromMs) + " to " + seconds(b.ToMs) + " s";
        // Half a pixel is left on each side, so that neighbouring bars do not touch.
        Bar(out, a, counts, x + 0.5, std::max(1.0, slot - 1), double(b.Count), "bar cycle", std::to_string(b.Count),
            range + ": " + std::to_string(b.Count) + " attempts");
        // The open bin is named under its middle, whatever its place in the count of edges; a
        // closed one has its name under its left edge.
        if (b.Open) BaseLabel(out, a, x + slot / 2, slot * 1.5, "\xE2\x89\xA5" + seconds(b.FromMs), "");
        else if (i % every == 0) BaseLabel(out, a, x, slot * double(every), seconds(b.FromMs), "");
    }
    // The loop names left edges, which leaves out the right edge of the last closed bin. It is
    // named only if its turn comes: with every second edge, after 10 bins but not after 9. An open
    // bin at the end has its own label there.
    if (closed && !open && closed % every == 0)
        BaseLabel(out, a, a.Right, slot * double(every), seconds(f.Histogram[closed - 1].ToMs), "");
    // Without done attempts there is no median or percentile, so dashes stand in for them.
    Add(out, "<text class=\"legend\" x=\"%d\" y=\"32\">median %s, 90th percentile %s</text>\n", 4,
        f.Line.Cycle.Count ? SecondsText(f.Line.Cycle.MedianS).c_str() : "-",
        f.Line.Cycle.Count ? SecondsText(f.Line.Cycle.P90S).c_str() : "-");
    Close(out);
    return out;
}
