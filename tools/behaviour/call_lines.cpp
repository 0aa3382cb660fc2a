// The log lines of the driver calls.
#include "tools/behaviour/call_lines.h"

#include "tools/behaviour/log_text.h"

namespace behaviour {
namespace {
// Turns each driver call into a log line: the operation, its inputs, "->" with the status, then
// what the call gave back. A function builds its line in a local LogLine, which sends the text out
// when it is destroyed, so an early return still writes the line. Results are read only after a
// successful call, since a failed one may leave them unset. Setting a baud rate of 9600 on the
// first handle with status 4 gives "call set_baud_rate h1 9600 -> 4".
LogLine& Status(LogLine& l, DriverStatus s) { return l.Word("->").Number(s); }

// An out-argument: its value once the call succeeded, "-" otherwise.
LogLine& Out(LogLine& l, const char* name, const uint32_t* value, bool ok) {
    // The null test comes before the status, so a missing out-argument shows as "null" even when
    // the call failed, and is never dereferenced.
    l.Word(name);
    if (!value) return l.Word("null");
    return ok ? l.Number(*value) : l.Word("-");
}

// A call on the handle with no more arguments than the handle.
void HandleOnly(const char* head, DriverStatus s, DriverHandle h) {
    LogLine l(head);
    l.Handle(h);
    Status(l, s);
}
}  // namespace

void LogCreateDeviceList(DriverStatus s, const uint32_t* count) {
    LogLine l("call create_device_list");
    Status(l, s);
    Out(l, "count", count, s == DriverOk);
}

void LogGetDeviceList(DriverStatus s, const DeviceListNode* nodes, bool countGiven, uint32_t room,
                      const uint32_t* count) {
    {
        // The inner block ends this line's life before the nodes start theirs. Without it the node
        // lines would come out first, because a line is written at its destruction.
        LogLine l("call get_device_list");
        if (countGiven) l.Word("room").Number(room);
        Status(l, s);
        Out(l, "count", count, s == DriverOk);
    }
    if (s != DriverOk || !count || !nodes) return;
    // Bounded by both numbers: with a count of 3 and room for 2, only nodes 0 and 1 are read,
    // which keeps the loop inside the caller's array.
    for (uint32_t i = 0; i < *count && i < room; ++i) {
        const DeviceListNode& n = nodes[i];
        LogLine l("  node");
        l.Number(i).Word("flags").Hex(n.Flags, 8).Word("type").Number(n.Type).Word("id").Hex(n.Id, 8);
        l.Word("loc").Hex(n.LocId, 8).Word("serial").QuotedField(n.SerialNumber, sizeof n.SerialNumber);
        l.Word("description").QuotedField(n.Description, sizeof n.Description).Word("handle").Handle(n.Handle);
    }
}

void LogOpenEx(DriverStatus s, const char* argument, uint32_t flags, const DriverHandle* handle) {
    LogLine l("call open_ex");
    l.Quoted(argument).Word("flags").Number(flags);
    Status(l, s);
    // A failed open leaves the handle out altogether, where Out would have put a "-".
    if (s == DriverOk && handle) l.Word("handle").Handle(*handle);
}

void LogSetFlowControl(DriverStatus s, DriverHandle h, uint16_t mode, uint8_t xon, uint8_t xoff) {
    LogLine l("call set_flow_control");
    l.Handle(h).Word("mode").Hex(mode, 4).Word("xon").Hex(xon, 2).Word("xoff").Hex(xoff, 2);
    Status(l, s);
}

void LogSetDataCharacteristics(DriverStatus s, DriverHandle h, uint8_t bits, uint8_t stopBits, uint8_t parity) {
    LogLine l("call set_data_characteristics");
    l.Handle(h).Word("bits").Number(bits).Word("stop").Number(stopBits).Word("parity").Number(parity);
    Status(l, s);
}

void LogSetBaudRate(DriverStatus s, DriverHandle h, uint32_t baud) {
    LogLine l("call set_baud_rate");
    l.Handle(h).Number(baud);
    Status(l, s);
}

void LogSetLatencyTimer(DriverStatus s, DriverHandle h, uint8_t ms) {
    LogLine l("call set_latency_timer");
    l.Handle(h).Number(ms);
    Status(l, s);
}

void LogSetChars(DriverStatus s, DriverHandle h, uint8_t eventChar, uint8_t eventEnabled, uint8_t errorChar,
                 uint8_t errorEnabled) {
    LogLine l("call set_chars");
    l.Handle(h).Word("event").Hex(eventChar, 2).Word("on").Number(eventEnabled);
    l.Word("error").Hex(errorChar, 2).Word("on").Number(errorEnabled);
    Status(l, s);
}

void LogGetStatus(DriverStatus s, DriverHandle h, const uint32_t* rxQueue, const uint32_t* txQueue,
                  const uint32_t* events) {
    LogLine l("call get_status");
    l.Handle(h);
    Status(l, s);
    Out(l, "rx", rxQueue, s == DriverOk);
    Out(l, "tx", txQueue, s == DriverOk);
    Out(l, "events", events, s == DriverOk);
}

void LogRead(DriverStatus s, DriverHandle h, const void* buffer, uint32_t wanted, const uint32_t* got) {
    LogLine l("call read");
    l.Handle(h).Word("wanted").Number(wanted);
    if (!buffer) l.Word("buffer null");
    Status(l, s);
    Out(l, "got", got, s == DriverOk);
    // The bytes follow only if the count fits the request, so the buffer is not read past the
    // length the caller gave. With 8 wanted and 2 got, two bytes are shown.
    if (s == DriverOk && got && buffer && *got <= wanted) l.Bytes(buffer, *got);
}

void LogWrite(DriverStatus s, DriverHandle h, const void* buffer, uint32_t length, const uint32_t* written) {
    LogLine l("call write");
    l.Handle(h).Word("length").Number(length);
    // The bytes offered are logged in full, before the status and whatever it is; how many the
    // driver took stands in "written".
    if (buffer) l.Bytes(buffer, length);
    else l.Word("buffer null");
    Status(l, s);
    Out(l, "written", written, s == DriverOk);
}

void LogSetBreakOn(DriverStatus s, DriverHandle h) { HandleOnly("call set_break_on", s, h); }
void LogSetBreakOff(DriverStatus s, DriverHandle h) { HandleOnly("call set_break_off", s, h); }
void LogClose(DriverStatus s, DriverHandle h) { HandleOnly("call close", s, h); }

void LogGetDeviceInfo(DriverStatus s, DriverHandle h, const uint32_t* type, const uint32_t* id,
                      const char* serial, const char* description) {
    LogLine l("call get_device_info");
    l.Handle(h);
    Status(l, s);
    // After a failure the line ends with the status, without the "-" marks the other calls show.
    if (s != DriverOk) return;
    Out(l, "type", type, true);
    l.Word("id");
    if (id) l.Hex(*id, 8);
    else l.Word("null");
    // Reading stops at a null byte or after 16 and 64 bytes, so shorter buffers must hold a
    // terminated text.
    l.Word("serial").QuotedField(serial, 16).Word("description").QuotedField(description, 64);
}

}  // namespace behaviour
