// The traced backend: each driver call passed on to the backend it wraps,
// and written down with its arguments and result.
#include "trace/trace_state.h"

#include <algorithm>

namespace {
// Calls the wrapped backend's entry selected by the member pointer, with that backend's own
// context. A missing backend or a null entry gives DriverIoError, which the callers then write
// down like a result from the driver.
template <typename Op, typename... Args>
DriverStatus Pass(LineTraceState& trace, Op DriverBackend::*op, Args... args) {
    if (!trace.Inner || !(trace.Inner->*op)) return DriverIoError;
    return (trace.Inner->*op)(trace.InnerContext, args...);
}

// The pattern of the calls below: the driver runs first and the Line is built afterwards. The
// trace's lock is therefore not held during a slow call, and the stamp is the time after the call
// returned. The driver's status goes back unchanged whether or not the trace can write.
DriverStatus CreateDeviceList(void* context, uint32_t* count) {
    LineTraceState& trace = TraceOf(context);
    const DriverStatus s = Pass(trace, &DriverBackend::CreateDeviceList, count);
    Line l(trace, "list_create");
    l.Status(s);
    if (s == DriverOk && count) l.Format(" count %llu", *count);
    l.End();
    return s;
}

DriverStatus GetDeviceList(void* context, DeviceListNode* nodes, uint32_t* count) {
    LineTraceState& trace = TraceOf(context);
    // Taken before the call, because count is both the room offered and the driver's answer.
    const uint32_t room = count ? *count : 0;
    const DriverStatus s = Pass(trace, &DriverBackend::GetDeviceList, nodes, count);
    {
        // This Line has its own block so that it releases the lock before the list_node lines are
        // built. Line holds a non-recursive mutex for its lifetime, so two alive on one thread
        // would deadlock.
        Line l(trace, "list_get");
        l.Format(" room %llu", room);
        l.Status(s);
        if (s == DriverOk && count) l.Format(" count %llu", *count);
        l.End();
    }
    // The loop stops at the smaller of the answer and the room: a count of 3 with room for 2
    // writes two nodes and never reads past the caller's array.
    if (s == DriverOk && count && nodes)
        for (uint32_t i = 0; i < *count && i < room; ++i) {
            Line l(trace, "list_node");
            l.Format(" %llu flags 0x%llX type %llu id 0x%08llX", i, nodes[i].Flags, nodes[i].Type, nodes[i].Id);
            l.Text(" serial");
            // The size bounds the scan, so a serial number that fills its field without a
            // terminating zero is not read beyond it.
            l.Quoted(nodes[i].SerialNumber, sizeof nodes[i].SerialNumber);
            l.Text(" description");
            l.Quoted(nodes[i].Description, sizeof nodes[i].Description);
            l.End();
        }
    return s;
}

DriverStatus OpenEx(void* context, const char* description, uint32_t flags, DriverHandle* handle) {
    LineTraceState& trace = TraceOf(context);
    const DriverStatus s = Pass(trace, &DriverBackend::OpenEx, description, flags, handle);
    // Set anew by every open, so a failed open also clears a flag left by an earlier one.
    // GetDeviceInfo uses it up.
    trace.InfoAfterOpen = s == DriverOk;
    Line l(trace, "open");
    // A null description is written as an empty quoted text, and at most 256 characters are taken.
    l.Quoted(description ? description : "", 256);
    l.Format(" flags %llu", flags);
    l.Status(s);
    // Written out at once, while the settings that follow stay buffered until a later flush or a
    // full buffer.
    l.End(true);
    return s;
}

// The handle is passed on but not written, here and in the other calls that take one.
DriverStatus SetFlowControl(void* context, DriverHandle h, uint16_t mode, uint8_t xon, uint8_t xoff) {
    LineTraceState& trace = TraceOf(context);
    const DriverStatus s = Pass(trace, &DriverBackend::SetFlowControl, h, mode, xon, xoff);
    Line l(trace, "set_flow_control");
    // Mode 0x100 with 0x11 and 0x13 is written as "mode 0x0100 xon 0x11 xoff 0x13".
    l.Format(" mode 0x%04llX xon 0x%02llX xoff 0x%02llX", mode, xon, xoff);
    l.Status(s);
    l.End();
    return s;
}

DriverStatus SetDataCharacteristics(void* context, DriverHandle h, uint8_t bits, uint8_t stopBits, uint8_t parity) {
    LineTraceState& trace = TraceOf(context);
    const DriverStatus s = Pass(trace, &DriverBackend::SetDataCharacteristics, h, bits, stopBits, parity);
    Line l(trace, "set_data_characteristics");
    l.Format(" bits %llu stop_bits %llu parity %llu", bits, stopBits, parity);
    l.Status(s);
    l.End();
    return s;
}

DriverStatus SetBaudRate(void* context, DriverHandle h, uint32_t baud) {
    LineTraceState& trace = TraceOf(context);
    const DriverStatus s = Pass(trace, &DriverBackend::SetBaudRate, h, baud);
    Line l(trace, "set_baud_rate");
    l.Format(" %llu", baud);
    l.Status(s);
    l.End();
    return s;
}

DriverStatus SetLatencyTimer(void* context, DriverHandle h, uint8_t ms) {
    LineTraceState& trace = TraceOf(context);
    const DriverStatus s = Pass(trace, &DriverBackend::SetLatencyTimer, h, ms);
    Line l(trace, "set_latency_timer");
    l.Format(" %llu", ms);
    l.Status(s);
    l.End();
    return s;
}

DriverStatus SetChars(void* context, DriverHandle h, uint8_t eventChar, uint8_t eventEnabled, uint8_t errorChar,
                      uint8_t errorEnabled) {
    LineTraceState& trace = TraceOf(context);
    const DriverStatus s = Pass(trace, &DriverBackend::SetChars, h, eventChar, eventEnabled, errorChar, errorEnabled);
    Line l(trace, "set_chars");
    // These four values are the most that one Format call takes; a further one would need a second
    // call.
    l.Format(" event 0x%02llX on %llu error 0x%02llX on %llu", eventChar, eventEnabled, errorChar, errorEnabled);
    l.Status(s);
    l.End();
    return s;
}

// The link polls the status between reads: only a failure is written.
DriverStatus GetStatus(void* context, DriverHandle h, uint32_t* rxQueue, uint32_t* txQueue, uint32_t* events) {
    LineTraceState& trace = TraceOf(context);
    const DriverStatus s = Pass(trace, &DriverBackend::GetStatus, h, rxQueue, txQueue, events);
    // A successful poll must not build a Line, whose constructor would end the open run of reads
    // and split a reply over several lines.
    if (s != DriverOk) {
        Line l(trace, "status");
        l.Status(s);
        l.End(true);
    }
    return s;
}

// A read that got nothing is a poll: only one that got bytes, or failed, is written.
DriverStatus Read(void* context, DriverHandle h, void* buffer, uint32_t wanted, uint32_t* got) {
    LineTraceState& trace = TraceOf(context);
    const DriverStatus s = Pass(trace, &DriverBackend::Read, h, buffer, wanted, got);
    if (s == DriverOk && got && *got > 0) {
        // The lock is taken directly instead of through a Line, so that the run stays open and
        // this read can join it. The clock is read under the lock, which keeps a run's times in
        // order.
        std::lock_guard<std::mutex> held(trace.Lock);
        // The smaller count keeps the copy within the buffer the caller offered, even if the
        // driver reports more.
        if (trace.Fd >= 0 && !trace.Failed) NoteRead(trace, trace.Clock(), wanted, buffer, std::min(*got, wanted));
    } else if (s != DriverOk) {
        // Building the Line first closes the open run, so bytes received before the failure appear
        // ahead of it.
        Line l(trace, "read");
        l.Format(" %llu", wanted);
        l.Status(s);
        l.End();
    }
    return s;
}

DriverStatus Write(void* context, DriverHandle h, const void* buffer, uint32_t length, uint32_t* written) {
    LineTraceState& trace = TraceOf(context);
    const DriverStatus s = Pass(trace, &DriverBackend::Write, h, buffer, length, written);
    Line l(trace, "write");
    l.Format(" %llu", length);
    l.Status(s);
    if (s == DriverOk && written) {
        l.Format(" wrote %llu", *written);
        // Only the bytes the driver reports as taken are written, and never more than the caller
        // supplied: a length of 5 with 3 written shows three bytes.
        l.Bytes(buffer, std::min(*written, length));
    }
    // Flushing here also puts out whatever was buffered before, including the replies read since
    // the last write.
    l.End(true);
    return s;
}

DriverStatus SetBreakOn(void* context, DriverHandle h) {
    LineTraceState& trace = TraceOf(context);
    const DriverStatus s = Pass(trace, &DriverBackend::SetBreakOn, h);
    Line l(trace, "break_on");
    l.Status(s);
    l.End();
    return s;
}

DriverStatus SetBreakOff(void* context, DriverHandle h) {
    LineTraceState& trace = TraceOf(context);
    const DriverStatus s = Pass(trace, &DriverBackend::SetBreakOff, h);
    Line l(trace, "break_off");
    l.Status(s);
    l.End();
    return s;
}

// The device information is asked for after every open and during the waits
// (the link's sign of an unplug): written when it fails, and with its answer
// right after an open.
DriverStatus GetDeviceInfo(void* context, DriverHandle h, uint32_t* type, uint32_t* id, char* serial, char* description) {
    LineTraceState& trace = TraceOf(context);
    const DriverStatus s = Pass(trace, &DriverBackend::GetDeviceInfo, h, type, id, serial, description);
    if (s != DriverOk || trace.InfoAfterOpen) {
        // Cleared by the first call after an open, whether it succeeds or fails, so later
        // successful calls during the waits write nothing.
        trace.InfoAfterOpen = false;
        Line l(trace, "device_info");
        l.Status(s);
        if (s == DriverOk) {
            // Each output is written only if the caller asked for it, since these pointers may be
            // null.
            if (type) l.Format(" type %llu", *type);
            if (id) l.Format(" id 0x%08llX", *id);
            if (serial) {
                l.Text(" serial");
                l.Quoted(serial, 16);
            }
            if (description) {
                l.Text(" description");
                l.Quoted(description, 64);
            }
        }
        l.End(true);
    }
    return s;
}

DriverStatus Close(void* context, DriverHandle h) {
    LineTraceState& trace = TraceOf(context);
    const DriverStatus s = Pass(trace, &DriverBackend::Close, h);
    Line l(trace, "close");
    l.Status(s);
    // Flushed because no further call may come to push the buffer out.
    l.End(true);
    return s;
}
}  // namespace

// The functions above have internal linkage and are reached only through this table. Its user must
// pass the LineTraceState as the context, because TraceOf casts it back without a check. An entry
// left out would be null.
const DriverBackend Traced = {
    .CreateDeviceList = CreateDeviceList,
    .GetDeviceList = GetDeviceList,
    .OpenEx = OpenEx,
    .SetFlowControl = SetFlowControl,
    .SetDataCharacteristics = SetDataCharacteristics,
    .SetBaudRate = SetBaudRate,
    .SetLatencyTimer = SetLatencyTimer,
    .SetChars = SetChars,
    .GetStatus = GetStatus,
    .Read = Read,
    .Write = Write,
    .SetBreakOn = SetBreakOn,
    .SetBreakOff = SetBreakOff,
    .GetDeviceInfo = GetDeviceInfo,
    .Close = Close,
};
