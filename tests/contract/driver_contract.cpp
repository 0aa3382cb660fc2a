// The driver seam's contract as one table of checks, the same for every
// backend:
//
//   handle                      operation            status   out-arguments
//   --------------------------  -------------------  -------  -----------------------------
//   null or never opened        any but the list     fails    untouched (buffers too)
//   closed                      any, Close included  fails    untouched
//   open                        Close                OK       -; a second Close fails
//   open, far end gone          any but Close        fails    untouched
//   open, far end gone          Close                either   -; the handle is released, a
//                                                             second Close fails
//   open                        Read(wanted)         OK       got <= wanted; nothing written
//                                                             past `wanted` bytes; got 0
//                                                             when nothing waits
//   open                        Write(length)        OK       written == length
//   -                           OpenEx refused       fails    the handle untouched
//
// The checks never look at which failure status comes back: the link
// treats every non-zero status alike.
#include "tests/contract/driver_contract.h"

#include <cstring>
#include <vector>

#include "link/adapter.h"

namespace contract {
namespace {

constexpr uint32_t Sentinel = 0xC0FFEE11;
constexpr uint8_t BufferFill = 0xA5;

// Every out-argument an operation may have, filled with values no backend
// would write.
struct Outs {
    uint32_t A = Sentinel, B = Sentinel, C = Sentinel;
    uint8_t Buffer[16];
    char Serial[16], Description[64];
    Outs() {
        std::memset(Buffer, BufferFill, sizeof Buffer);
        std::memset(Serial, 'S', sizeof Serial);
        std::memset(Description, 'D', sizeof Description);
    }
    bool Untouched() const {
        const Outs fresh;
        return A == Sentinel && B == Sentinel && C == Sentinel &&
               std::memcmp(Buffer, fresh.Buffer, sizeof Buffer) == 0 &&
               std::memcmp(Serial, fresh.Serial, sizeof Serial) == 0 &&
               std::memcmp(Description, fresh.Description, sizeof Description) == 0;
    }
};

const uint8_t SomeBytes[3] = {0x35, 0x3A, 0xF0};

struct Operation {
    const char* Name;
    DriverStatus (*Call)(DriverHandle h, Outs& o);
};

// Every operation on a handle, Close last.
const Operation HandleOperations[] = {
    {"SetFlowControl", [](DriverHandle h, Outs&) { return DrvSetFlowControl(h, 0, 0, 0); }},
    {"SetDataCharacteristics", [](DriverHandle h, Outs&) { return DrvSetDataCharacteristics(h, 8, 0, 0); }},
    {"SetBaudRate", [](DriverHandle h, Outs&) { return DrvSetBaudRate(h, LineBaudRate); }},
    {"SetLatencyTimer", [](DriverHandle h, Outs&) { return DrvSetLatencyTimer(h, AdapterLatencyMs); }},
    {"SetChars", [](DriverHandle h, Outs&) { return DrvSetChars(h, EventCharCr, 1, 0, 0); }},
    {"GetStatus", [](DriverHandle h, Outs& o) { return DrvGetStatus(h, &o.A, &o.B, &o.C); }},
    {"Read", [](DriverHandle h, Outs& o) { return DrvRead(h, o.Buffer, sizeof o.Buffer, &o.A); }},
    {"Write", [](DriverHandle h, Outs& o) { return DrvWrite(h, SomeBytes, sizeof SomeBytes, &o.A); }},
    {"SetBreakOn", [](DriverHandle h, Outs&) { return DrvSetBreakOn(h); }},
    {"SetBreakOff", [](DriverHandle h, Outs&) { return DrvSetBreakOff(h); }},
    {"GetDeviceInfo",
     [](DriverHandle h, Outs& o) { return DrvGetDeviceInfo(h, &o.A, &o.B, o.Serial, o.Description); }},
    {"Close", [](DriverHandle h, Outs&) { return DrvClose(h); }},
};
constexpr size_t CloseIndex = std::size(HandleOperations) - 1;

// Each operation fails on `h` and writes nothing; Close only `withClose`.
void ExpectEveryOperationFails(DriverHandle h, const char* handle, bool withClose) {
    for (size_t i = 0; i < std::size(HandleOperations); ++i) {
        if (i == CloseIndex && !withClose) continue;
        const Operation& op = HandleOperations[i];
        Outs o;
        EXPECT_NE(op.Call(h, o), DriverOk) << op.Name << " on a " << handle << " handle";
        EXPECT_TRUE(o.Untouched()) << op.Name << " on a " << handle << " handle wrote an out-argument";
    }
}

DriverHandle OpenOrFail(Backend& b) {
    DriverHandle h = b.Open();
    EXPECT_NE(h, nullptr) << "the backend's far end could not be opened";
    return h;
}

// Waits until at least `count` bytes are waiting; what GetStatus reports then.
uint32_t WaitForWaiting(Backend& b, DriverHandle h, uint32_t count) {
    uint32_t rx = 0, tx = 0, ev = 0;
    for (int i = 0; i < 1000; ++i) {
        if (DrvGetStatus(h, &rx, &tx, &ev) != DriverOk) return 0;
        if (rx >= count) return rx;
        b.Pass(1);
    }
    return rx;
}

void NeverOpenedHandleFailsEveryOperation(Backend&) {
    static int notAHandle;
    ExpectEveryOperationFails(nullptr, "null", true);
    ExpectEveryOperationFails(&notAHandle, "never opened", true);
}

void ClosedHandleFailsEveryOperation(Backend& b) {
    DriverHandle h = OpenOrFail(b);
    if (!h) return;
    ASSERT_EQ(DrvClose(h), DriverOk);
    ExpectEveryOperationFails(h, "closed", true);
}

void SecondCloseFailsAndTheAdapterOpensAgain(Backend& b) {
    DriverHandle h = OpenOrFail(b);
    if (!h) return;
    EXPECT_EQ(DrvClose(h), DriverOk);
    EXPECT_NE(DrvClose(h), DriverOk);
    DriverHandle again = OpenOrFail(b);
    if (again) {
        EXPECT_EQ(DrvClose(again), DriverOk);
    }
}

void RefusedOpenLeavesTheHandleAlone(Backend&) {
    DriverHandle* const mark = reinterpret_cast<DriverHandle*>(uintptr_t(Sentinel));
    DriverHandle h = mark;
    constexpr uint32_t BySerialNumber = 1;
    EXPECT_NE(DrvOpenEx(AdapterDescription, BySerialNumber, &h), DriverOk);
    EXPECT_EQ(h, mark);
    EXPECT_NE(DrvOpenEx(nullptr, OpenByDescription, &h), DriverOk);
    EXPECT_EQ(h, mark);
}

void ReadNeverReturnsMoreThanAsked(Backend& b) {
    DriverHandle h = OpenOrFail(b);
    if (!h) return;
    const uint8_t sent[10] = {0xAD, 0x3A, 0x00, 0x0D, 0x0A, 0x11, 0x13, 0x7F, 0xFF, 0x42};
    b.Arrive(h, sent, sizeof sent);
    ASSERT_GE(WaitForWaiting(b, h, sizeof sent), sizeof sent);

    Outs o;
    ASSERT_EQ(DrvRead(h, o.Buffer, 4, &o.A), DriverOk);
    EXPECT_EQ(o.A, 4u);
    EXPECT_EQ(std::vector<uint8_t>(o.Buffer, o.Buffer + 4), std::vector<uint8_t>(sent, sent + 4));
    for (size_t i = 4; i < sizeof o.Buffer; ++i) EXPECT_EQ(o.Buffer[i], BufferFill) << "byte " << i;

    Outs none;
    ASSERT_EQ(DrvRead(h, none.Buffer, 0, &none.A), DriverOk);
    EXPECT_EQ(none.A, 0u);
    for (uint8_t byte : none.Buffer) EXPECT_EQ(byte, BufferFill);

    Outs rest;
    ASSERT_EQ(DrvRead(h, rest.Buffer, sizeof rest.Buffer, &rest.A), DriverOk);
    EXPECT_EQ(rest.A, 6u);
    EXPECT_EQ(std::vector<uint8_t>(rest.Buffer, rest.Buffer + 6), std::vector<uint8_t>(sent + 4, sent + 10));
    for (size_t i = 6; i < sizeof rest.Buffer; ++i) EXPECT_EQ(rest.Buffer[i], BufferFill) << "byte " << i;

    Outs empty;
    ASSERT_EQ(DrvRead(h, empty.Buffer, sizeof empty.Buffer, &empty.A), DriverOk);
    EXPECT_EQ(empty.A, 0u) << "nothing was waiting";
    EXPECT_EQ(DrvClose(h), DriverOk);
}

void WriteReportsWhatItWrote(Backend& b) {
    DriverHandle h = OpenOrFail(b);
    if (!h) return;
    std::vector<uint8_t> bytes(300);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(i * 7 + 1);
    for (uint32_t length : {0u, 1u, 7u, 300u}) {
        uint32_t written = Sentinel;
        EXPECT_EQ(DrvWrite(h, bytes.data(), length, &written), DriverOk) << length;
        EXPECT_EQ(written, length);
    }
    EXPECT_EQ(DrvClose(h), DriverOk);
}

void EveryOperationFailsOnceTheFarEndIsGone(Backend& b) {
    DriverHandle h = OpenOrFail(b);
    if (!h) return;
    Outs before;
    ASSERT_EQ(DrvGetStatus(h, &before.A, &before.B, &before.C), DriverOk);
    b.FarEndGone();
    ExpectEveryOperationFails(h, "dead", false);
    DrvClose(h);  // releases the handle, whatever it reports
    EXPECT_NE(DrvClose(h), DriverOk) << "the handle was still held after its close";
}

}  // namespace

const Check Checks[] = {
    {"NeverOpenedHandleFailsEveryOperation", NeverOpenedHandleFailsEveryOperation},
    {"ClosedHandleFailsEveryOperation", ClosedHandleFailsEveryOperation},
    {"SecondCloseFailsAndTheAdapterOpensAgain", SecondCloseFailsAndTheAdapterOpensAgain},
    {"RefusedOpenLeavesTheHandleAlone", RefusedOpenLeavesTheHandleAlone},
    {"ReadNeverReturnsMoreThanAsked", ReadNeverReturnsMoreThanAsked},
    {"WriteReportsWhatItWrote", WriteReportsWhatItWrote},
    {"EveryOperationFailsOnceTheFarEndIsGone", EveryOperationFailsOnceTheFarEndIsGone},
};
const size_t CheckCount = std::size(Checks);

}  // namespace contract
