// The traced backend: each driver call passed on to the backend it wraps,
// and written down with its arguments and result.
#include "trace/trace_state.h"

#include <algorithm>

namespace {
template <typename Op, typename... Args>
DriverStatus Pass(Op DriverBackend::*op, Args... args) {
    if (!Trace.Inner || !(Trace.Inner->*op)) return DriverIoError;
    return (Trace.Inner->*op)(args...);
}

DriverStatus CreateDeviceList(uint32_t* count) {
    const DriverStatus s = Pass(&DriverBackend::CreateDeviceList, count);
    Line l("list_create");
    l.Status(s);
    if (s == DriverOk && count) l.Format(" count %llu", *count);
    l.End();
    return s;
}

DriverStatus GetDeviceList(DeviceListNode* nodes, uint32_t* count) {
    const uint32_t room = count ? *count : 0;
    const DriverStatus s = Pass(&DriverBackend::GetDeviceList, nodes, count);
    {
        Line l("list_get");
        l.Format(" room %llu", room);
        l.Status(s);
        if (s == DriverOk && count) l.Format(" count %llu", *count);
        l.End();
    }
    if (s == DriverOk && count && nodes)
        for (uint32_t i = 0; i < *count && i < room; ++i) {
            Line l("list_node");
            l.Format(" %llu flags 0x%llX type %llu id 0x%08llX", i, nodes[i].Flags, nodes[i].Type, nodes[i].Id);
            l.Text(" serial");
            l.Quoted(nodes[i].SerialNumber, sizeof nodes[i].SerialNumber);
            l.Text(" description");
            l.Quoted(nodes[i].Description, sizeof nodes[i].Description);
            l.End();
        }
    return s;
}

DriverStatus OpenEx(const char* description, uint32_t flags, DriverHandle* handle) {
    const DriverStatus s = Pass(&DriverBackend::OpenEx, description, flags, handle);
    Trace.InfoAfterOpen = s == DriverOk;
    Line l("open");
    l.Quoted(description ? description : "", 256);
    l.Format(" flags %llu", flags);
    l.Status(s);
    l.End(true);
    return s;
}

DriverStatus SetFlowControl(DriverHandle h, uint16_t mode, uint8_t xon, uint8_t xoff) {
    const DriverStatus s = Pass(&DriverBackend::SetFlowControl, h, mode, xon, xoff);
    Line l("set_flow_control");
    l.Format(" mode 0x%04llX xon 0x%02llX xoff 0x%02llX", mode, xon, xoff);
    l.Status(s);
    l.End();
    return s;
}

DriverStatus SetDataCharacteristics(DriverHandle h, uint8_t bits, uint8_t stopBits, uint8_t parity) {
    const DriverStatus s = Pass(&DriverBackend::SetDataCharacteristics, h, bits, stopBits, parity);
    Line l("set_data_characteristics");
    l.Format(" bits %llu stop_bits %llu parity %llu", bits, stopBits, parity);
    l.Status(s);
    l.End();
    return s;
}

DriverStatus SetBaudRate(DriverHandle h, uint32_t baud) {
    const DriverStatus s = Pass(&DriverBackend::SetBaudRate, h, baud);
    Line l("set_baud_rate");
    l.Format(" %llu", baud);
    l.Status(s);
    l.End();
    return s;
}

DriverStatus SetLatencyTimer(DriverHandle h, uint8_t ms) {
    const DriverStatus s = Pass(&DriverBackend::SetLatencyTimer, h, ms);
    Line l("set_latency_timer");
    l.Format(" %llu", ms);
    l.Status(s);
    l.End();
    return s;
}

DriverStatus SetChars(DriverHandle h, uint8_t eventChar, uint8_t eventEnabled, uint8_t errorChar,
                      uint8_t errorEnabled) {
    const DriverStatus s = Pass(&DriverBackend::SetChars, h, eventChar, eventEnabled, errorChar, errorEnabled);
    Line l("set_chars");
    l.Format(" event 0x%02llX on %llu error 0x%02llX on %llu", eventChar, eventEnabled, errorChar, errorEnabled);
    l.Status(s);
    l.End();
    return s;
}

// The link polls the status between reads: only a failure is written.
DriverStatus GetStatus(DriverHandle h, uint32_t* rxQueue, uint32_t* txQueue, uint32_t* events) {
    const DriverStatus s = Pass(&DriverBackend::GetStatus, h, rxQueue, txQueue, events);
    if (s != DriverOk) {
        Line l("status");
        l.Status(s);
        l.End(true);
    }
    return s;
}

// A read that got nothing is a poll: only one that got bytes, or failed, is written.
DriverStatus Read(DriverHandle h, void* buffer, uint32_t wanted, uint32_t* got) {
    const DriverStatus s = Pass(&DriverBackend::Read, h, buffer, wanted, got);
    if (s == DriverOk && got && *got > 0) {
        std::lock_guard<std::mutex> held(Trace.Lock);
        if (Trace.Fd >= 0 && !Trace.Failed) NoteRead(Trace.Clock(), wanted, buffer, std::min(*got, wanted));
    } else if (s != DriverOk) {
        Line l("read");
        l.Format(" %llu", wanted);
        l.Status(s);
        l.End();
    }
    return s;
}

DriverStatus Write(DriverHandle h, const void* buffer, uint32_t length, uint32_t* written) {
    const DriverStatus s = Pass(&DriverBackend::Write, h, buffer, length, written);
    Line l("write");
    l.Format(" %llu", length);
    l.Status(s);
    if (s == DriverOk && written) {
        l.Format(" wrote %llu", *written);
        l.Bytes(buffer, std::min(*written, length));
    }
    l.End(true);
    return s;
}

DriverStatus SetBreakOn(DriverHandle h) {
    const DriverStatus s = Pass(&DriverBackend::SetBreakOn, h);
    Line l("break_on");
    l.Status(s);
    l.End();
    return s;
}

DriverStatus SetBreakOff(DriverHandle h) {
    const DriverStatus s = Pass(&DriverBackend::SetBreakOff, h);
    Line l("break_off");
    l.Status(s);
    l.End();
    return s;
}

// The device information is asked for after every open and during the waits
// (the link's sign of an unplug): written when it fails, and with its answer
// right after an open.
DriverStatus GetDeviceInfo(DriverHandle h, uint32_t* type, uint32_t* id, char* serial, char* description) {
    const DriverStatus s = Pass(&DriverBackend::GetDeviceInfo, h, type, id, serial, description);
    if (s != DriverOk || Trace.InfoAfterOpen) {
        Trace.InfoAfterOpen = false;
        Line l("device_info");
        l.Status(s);
        if (s == DriverOk) {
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

DriverStatus Close(DriverHandle h) {
    const DriverStatus s = Pass(&DriverBackend::Close, h);
    Line l("close");
    l.Status(s);
    l.End(true);
    return s;
}
}  // namespace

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
