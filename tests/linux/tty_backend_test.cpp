// The kernel tty backend against pseudo-terminals and a made-up sysfs tree:
// discovery by USB product string, raw mode, line settings that hold or
// fail honestly, bytes both ways unchanged, the receive buffer, the driver
// attributes, the hang-up, ports that can never serve, the per-device lock,
// and the serial port sweep.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/sysmacros.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "driver/driver.h"
#include "platform/linux/tty_backend.h"
#include "platform/linux/tty_backend_state.h"
#include "platform/linux/tty_sysfs.h"

namespace fs = std::filesystem;

namespace {

// One pseudo-terminal pair: the test holds the master, the backend opens the slave.
struct Pty {
    // Minus one means no master is held; CloseMaster puts it back, so a test that hangs up early
    // and the destructor that follows do not close the same descriptor twice.
    int Master = -1;
    std::string SlavePath;
    Pty() {
        // O_NOCTTY keeps the pair from becoming the test's controlling terminal. The slave can be
        // opened only after grantpt and unlockpt, so both run before its path is handed out.
        Master = posix_openpt(O_RDWR | O_NOCTTY);
        grantpt(Master);
        unlockpt(Master);
        SlavePath = ptsname(Master);
        // Non-blocking, so a read in ReadFor cannot hang the test even if the bytes poll announced
        // are gone by then.
        fcntl(Master, F_SETFL, fcntl(Master, F_GETFL) | O_NONBLOCK);
    }
    ~Pty() { CloseMaster(); }
    void CloseMaster() {
        if (Master >= 0) close(Master);
        Master = -1;
    }
    // Everything that arrives within `ms`.
    std::string ReadFor(int ms) const {
        std::string got;
        // The timeout starts afresh after each chunk, so the loop ends after `ms` of silence, not
        // `ms` in all. A read that gives nothing or fails, as after a hang-up, ends it too and
        // returns what had come so far.
        for (;;) {
            pollfd p = {Master, POLLIN, 0};
            if (poll(&p, 1, ms) <= 0) return got;
            char buf[4096];
            const ssize_t n = read(Master, buf, sizeof buf);
            if (n <= 0) return got;
            got.append(buf, size_t(n));
        }
    }
    void Write(const std::string& bytes) const {
        // A short write counts as a failure. ASSERT leaves only this helper, so the calling test
        // goes on and fails again where it checks what arrived.
        ASSERT_EQ(write(Master, bytes.data(), bytes.size()), ssize_t(bytes.size()));
    }
};

// Bytes waiting as the backend reports them, once they have crossed.
uint32_t WaitForWaiting(DriverHandle h, uint32_t expected) {
    // Polls the status up to 200 times with a millisecond between tries, since bytes written to
    // the master need a moment to reach the slave. It gives up with the last count seen, or 0 if
    // the status call fails, so callers compare the result with what they expect.
    uint32_t rx = 0, tx = 0, ev = 0;
    for (int i = 0; i < 200 && rx < expected; ++i) {
        if (DrvGetStatus(h, &rx, &tx, &ev) != DriverOk) return 0;
        if (rx < expected) usleep(1000);
    }
    return rx;
}

struct TtyBackendTest : ::testing::Test {
    TtyBackendState Tty;
    fs::path Root;
    std::string SysRoot, DevRoot, LockRoot;

    void SetUp() override {
        char dir[] = "/tmp/zepran-tty-XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        Root = dir;
        SysRoot = (Root / "sys").string();
        DevRoot = (Root / "dev").string();
        fs::create_directories(Root / "sys/class/tty");
        fs::create_directories(Root / "dev");
        fs::create_directories(Root / "lock");
        LockRoot = (Root / "lock").string();
        SetTtyLockRoot(LockRoot.c_str());
        SetTtySystemRoots(SysRoot.c_str(), DevRoot.c_str());
        InstallTtyBackend(&Tty, nullptr);
    }
    void TearDown() override {
        CloseAllTtyPorts(&Tty);
        InstallTtyBackend(&Tty, nullptr);
        SetTtySystemRoots("/sys", "/dev");
        SetTtyLockRoot("/run/lock");
        InstallDriver(nullptr, nullptr);
        fs::remove_all(Root);
    }

    static void WriteFile(const fs::path& path, const std::string& text) {
        // The temporary stream closes at the end of the statement, so the text is on disk before
        // the backend looks. An existing file is replaced.
        std::ofstream(path) << text;
    }
    static std::string ReadFile(const fs::path& path) {
        std::ifstream in(path);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }

    // A USB serial port as the kernel lays it out: the tty's device link to
    // the port under the interface under the USB device, which carries the
    // vendor, product and serial attributes; its device node a link to `node`.
    fs::path AddUsbPort(const std::string& name, const std::string& vendor, const std::string& product,
                        const std::string& serial, const std::string& node,
                        const std::string& productId = "6001") {
        const fs::path usb = Root / "sys/devices/usb1" / ("1-" + name);
        const fs::path port = usb / (name + "-if") / name;
        fs::create_directories(port);
        WriteFile(usb / "idVendor", vendor + "\n");
        WriteFile(usb / "idProduct", productId + "\n");
        WriteFile(usb / "product", product + "\n");
        WriteFile(usb / "serial", serial + "\n");
        fs::create_directories(Root / "sys/class/tty" / name);
        fs::create_directory_symlink(port, Root / "sys/class/tty" / name / "device");
        if (!node.empty()) fs::create_symlink(node, Root / "dev" / name);
        return port;
    }

    static DriverHandle Open() {
        DriverHandle h = nullptr;
        // EXPECT rather than ASSERT, as a function that returns a value cannot use ASSERT. A
        // failed open is recorded here and the handle comes back for the caller to check against
        // null before using it.
        EXPECT_EQ(DrvOpenEx("FT232R USB UART", OpenByDescription, &h), DriverOk);
        return h;
    }

    // The device list, created and fetched; `expected` nodes long.
    static std::vector<DeviceListNode> DeviceList(uint32_t expected) {
        uint32_t count = 0;
        EXPECT_EQ(DrvCreateDeviceList(&count), DriverOk);
        EXPECT_EQ(count, expected);
        std::vector<DeviceListNode> nodes(count);
        EXPECT_EQ(DrvGetDeviceList(nodes.data(), &count), DriverOk);
        EXPECT_EQ(count, expected);
        nodes.resize(count);
        return nodes;
    }

    // Opens by description and sees the bytes written reach `taken` alone;
    // the handle, or null when the open failed.
    static DriverHandle OpenReaching(const Pty& taken, std::initializer_list<const Pty*> others) {
        DriverHandle h = Open();
        if (!h) return nullptr;
        uint32_t n = 0;
        EXPECT_EQ(DrvWrite(h, "hello", 5, &n), DriverOk);
        EXPECT_EQ(taken.ReadFor(100), "hello");
        for (const Pty* other : others) EXPECT_EQ(other->ReadFor(20), "");
        return h;
    }
};

TEST_F(TtyBackendTest, NamedPortIsListedOnlyWhileItsPathExists) {
    Pty pty;
    struct Case {
        std::string Path;
        uint32_t Count;
    } cases[] = {{pty.SlavePath, 1}, {(Root / "dev/nothing").string(), 0}};
    for (const auto& c : cases) {
        InstallTtyBackend(&Tty, c.Path.c_str());
        uint32_t count = 99;
        EXPECT_EQ(DrvCreateDeviceList(&count), DriverOk) << c.Path;
        EXPECT_EQ(count, c.Count) << c.Path;
    }
    const std::string missing = (Root / "dev/nothing").string();
    InstallTtyBackend(&Tty, missing.c_str());
    DriverHandle h = nullptr;
    EXPECT_NE(DrvOpenEx("FT232R USB UART", OpenByDescription, &h), DriverOk);
}

TEST_F(TtyBackendTest, NamedPtyOpensRawAndTakesTheLinksSettings) {
    Pty pty;
    InstallTtyBackend(&Tty, pty.SlavePath.c_str());
    uint32_t count = 1;
    DeviceListNode node{};
    ASSERT_EQ(DrvGetDeviceList(&node, &count), DriverOk);
    EXPECT_EQ(count, 1u);
    EXPECT_NE(node.Id, 0u) << "a zero ID would make the link refresh the list in vain";

    DriverHandle h = Open();
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(DrvSetFlowControl(h, 0, 0, 0), DriverOk);
    EXPECT_EQ(DrvSetDataCharacteristics(h, 8, 0, 0), DriverOk);
    EXPECT_EQ(DrvSetBaudRate(h, 38400), DriverOk);
    // A pseudo-terminal holds nothing back: both settings are met as they are.
    EXPECT_EQ(DrvSetLatencyTimer(h, 4), DriverOk);
    EXPECT_EQ(DrvSetChars(h, 13, 1, 0, 0), DriverOk);

    const int probe = open(pty.SlavePath.c_str(), O_RDWR | O_NOCTTY);
    termios t;
    ASSERT_EQ(tcgetattr(probe, &t), 0);
    close(probe);
    EXPECT_FALSE(t.c_lflag & (ECHO | ICANON | ISIG | IEXTEN));
    EXPECT_FALSE(t.c_oflag & OPOST);
    EXPECT_FALSE(t.c_iflag & (ICRNL | INLCR | IXON | IXOFF));
    EXPECT_EQ(t.c_cflag & CSIZE, tcflag_t(CS8));
    EXPECT_FALSE(t.c_cflag & (PARENB | CSTOPB | CRTSCTS));
    EXPECT_TRUE(t.c_cflag & CLOCAL);
    EXPECT_EQ(cfgetospeed(&t), speed_t(B38400));
}

TEST_F(TtyBackendTest, SettingsThatCannotBeMadeFail) {
    Pty pty;
    InstallTtyBackend(&Tty, pty.SlavePath.c_str());
    DriverHandle h = Open();
    ASSERT_NE(h, nullptr);
    EXPECT_NE(DrvSetBaudRate(h, 12345), DriverOk);
    EXPECT_NE(DrvSetFlowControl(h, 0x0100, 0, 0), DriverOk);
    EXPECT_NE(DrvSetDataCharacteristics(h, 5, 0, 0), DriverOk);
    EXPECT_NE(DrvSetChars(h, 13, 1, 0, 1), DriverOk);
    // The pseudo-terminal forces 8N1 back: a seven-bit request is refused
    // by the read-back, not reported as made.
    EXPECT_NE(DrvSetDataCharacteristics(h, 7, 0, 2), DriverOk);
}

TEST_F(TtyBackendTest, BytesCrossBothWaysUnchangedAndWithoutEcho) {
    Pty pty;
    InstallTtyBackend(&Tty, pty.SlavePath.c_str());
    DriverHandle h = Open();
    ASSERT_NE(h, nullptr);

    // Line ends, XON/XOFF, Ctrl-C and high bytes would each be eaten or
    // turned around by a cooked tty.
    const std::string out("\x35\x3a\xf0\x01\x64\n\r\x11\x13\x03\x7f\xff", 12);
    uint32_t written = 0;
    ASSERT_EQ(DrvWrite(h, out.data(), uint32_t(out.size()), &written), DriverOk);
    EXPECT_EQ(written, out.size());
    EXPECT_EQ(pty.ReadFor(100), out);

    std::string in;
    for (int i = 0; i < 300; ++i) in.push_back(char(i * 7));
    pty.Write(in);
    ASSERT_EQ(WaitForWaiting(h, uint32_t(in.size())), in.size());
    std::vector<char> got(in.size() + 10);
    uint32_t n = 0;
    ASSERT_EQ(DrvRead(h, got.data(), 100, &n), DriverOk);
    EXPECT_EQ(n, 100u);
    uint32_t rest = 0;
    ASSERT_EQ(DrvRead(h, got.data() + 100, uint32_t(in.size()) - 100, &rest), DriverOk);
    EXPECT_EQ(std::string(got.data(), n + rest), in);
    EXPECT_EQ(pty.ReadFor(50), "") << "the tty echoed the received bytes";

    // Nothing waiting: the read returns at once with nothing.
    ASSERT_EQ(DrvRead(h, got.data(), 10, &n), DriverOk);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(DrvSetBreakOn(h), DriverOk);
    EXPECT_EQ(DrvSetBreakOff(h), DriverOk);
}

TEST_F(TtyBackendTest, OpeningDropsWhatWaitedBefore) {
    Pty pty;
    InstallTtyBackend(&Tty, pty.SlavePath.c_str());
    const int holder = open(pty.SlavePath.c_str(), O_RDWR | O_NOCTTY);  // keeps the tty alive
    pty.Write("stale");
    usleep(20000);
    DriverHandle h = Open();
    ASSERT_NE(h, nullptr);
    uint32_t rx = 1, tx = 0, ev = 0;
    ASSERT_EQ(DrvGetStatus(h, &rx, &tx, &ev), DriverOk);
    EXPECT_EQ(rx, 0u);
    close(holder);
}

// That every other operation then fails is the driver contract's; the tty's
// own is that the close still succeeds.
TEST_F(TtyBackendTest, CloseSucceedsOnceTheOtherEndIsGone) {
    Pty pty;
    InstallTtyBackend(&Tty, pty.SlavePath.c_str());
    DriverHandle h = Open();
    ASSERT_NE(h, nullptr);
    pty.CloseMaster();
    uint32_t rx = 0, tx = 0, ev = 0;
    EXPECT_NE(DrvGetStatus(h, &rx, &tx, &ev), DriverOk);
    EXPECT_EQ(DrvClose(h), DriverOk);
}

TEST_F(TtyBackendTest, DiscoveryFindsTheFirstFt232rByProductString) {
    Pty first, second, other;
    AddUsbPort("ttyUSB0", "0403", "FT230X Basic UART", "X0", other.SlavePath);
    AddUsbPort("ttyUSB3", "0403", "FT232R USB UART", "A1B2C3", first.SlavePath);
    AddUsbPort("ttyUSB10", "0403", "FT232R USB UART", "D4E5F6", second.SlavePath);
    AddUsbPort("ttyUSB2", "10c4", "CP2102 USB to UART Bridge Controller", "0001", "");

    std::vector<DeviceListNode> nodes = DeviceList(3);  // the FTDI adapters only
    ASSERT_EQ(nodes.size(), 3u);
    const char* expected[][2] = {{"FT230X Basic UART", "X0"},
                                 {"FT232R USB UART", "A1B2C3"},
                                 {"FT232R USB UART", "D4E5F6"}};
    for (int i = 0; i < 3; ++i) {
        EXPECT_STREQ(nodes[i].Description, expected[i][0]) << i;
        EXPECT_STREQ(nodes[i].SerialNumber, expected[i][1]) << i;
        EXPECT_EQ(nodes[i].Id, 0x04036001u) << i;
    }
    uint32_t tooFew = 2;
    EXPECT_NE(DrvGetDeviceList(nodes.data(), &tooFew), DriverOk);

    DriverHandle h = OpenReaching(first, {&second, &other});
    ASSERT_NE(h, nullptr);

    uint32_t type = 0, id = 0;
    char serial[16], description[64];
    ASSERT_EQ(DrvGetDeviceInfo(h, &type, &id, serial, description), DriverOk);
    EXPECT_STREQ(description, "FT232R USB UART");
    EXPECT_STREQ(serial, "A1B2C3");
}

// The description decides, as the vendor's open by description does: a
// maker's own USB IDs bound to ftdi_sio (new_id) with the FT232R's product
// string are an adapter, listed with its IDs; the FT232R's IDs with another
// product string are none. The first in port order is taken.
TEST_F(TtyBackendTest, DiscoveryGoesByTheDescriptionWhateverTheUsbIds) {
    Pty renamed, makers, later;
    AddUsbPort("ttyUSB0", "0403", "ACME Flash Cable", "R0", renamed.SlavePath);
    AddUsbPort("ttyUSB1", "1d50", "FT232R USB UART", "M1", makers.SlavePath, "6150");
    AddUsbPort("ttyUSB4", "0403", "FT232R USB UART", "L4", later.SlavePath);

    // Every FTDI device, and the adapter by its description.
    const std::vector<DeviceListNode> nodes = DeviceList(3);
    ASSERT_EQ(nodes.size(), 3u);
    const struct {
        const char* Description;
        uint32_t Id;
    } listed[] = {{"ACME Flash Cable", 0x04036001u}, {"FT232R USB UART", 0x1d506150u}, {"FT232R USB UART", 0x04036001u}};
    for (int i = 0; i < 3; ++i) {
        EXPECT_STREQ(nodes[i].Description, listed[i].Description) << i;
        EXPECT_EQ(nodes[i].Id, listed[i].Id) << i;
    }

    DriverHandle h = OpenReaching(makers, {&renamed, &later});
    ASSERT_NE(h, nullptr);
    uint32_t type = 0, id = 0;
    char serial[16], description[64];
    ASSERT_EQ(DrvGetDeviceInfo(h, &type, &id, serial, description), DriverOk);
    EXPECT_EQ(id, 0x1d506150u);
    EXPECT_STREQ(serial, "M1");
}

TEST_F(TtyBackendTest, NoAdapterWithThatProductStringMeansNoOpen) {
    Pty other, renamed;
    AddUsbPort("ttyUSB0", "0403", "FT230X Basic UART", "X0", other.SlavePath);
    AddUsbPort("ttyUSB1", "0403", "ACME Flash Cable", "R1", renamed.SlavePath);  // the FT232R's IDs
    DriverHandle h = nullptr;
    EXPECT_NE(DrvOpenEx("FT232R USB UART", OpenByDescription, &h), DriverOk);
    // A kernel without a readable tty list cannot list devices at all.
    fs::remove_all(Root / "sys/class");
    uint32_t count = 0;
    EXPECT_NE(DrvCreateDeviceList(&count), DriverOk);
}

TEST_F(TtyBackendTest, LatencyTimerAndEventCharGoToTheDriverAttributes) {
    Pty pty;
    const fs::path port = AddUsbPort("ttyUSB0", "0403", "FT232R USB UART", "A1", pty.SlavePath);
    // The attributes exist with other contents beforehand, so the values read back can only have
    // come from the settings calls. The backend writes the bare number without a line end, hence
    // "4" and not "4\n".
    WriteFile(port / "latency_timer", "16\n");
    WriteFile(port / "event_char", "0\n");
    DriverHandle h = Open();
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(DrvSetLatencyTimer(h, 4), DriverOk);
    EXPECT_EQ(ReadFile(port / "latency_timer"), "4");
    EXPECT_EQ(DrvSetChars(h, 13, 1, 0, 0), DriverOk);
    // The character sits in the low byte and 0x100 marks it as enabled: 0x100 + 13 is 269. With
    // the enable argument 0, as in the next call, plain "0" is written and the character 13 is
    // left out.
    EXPECT_EQ(ReadFile(port / "event_char"), std::to_string(0x100 + 13));
    EXPECT_EQ(DrvSetChars(h, 13, 0, 0, 0), DriverOk);
    EXPECT_EQ(ReadFile(port / "event_char"), "0");
}

TEST_F(TtyBackendTest, AttributesOutOfReachMakeTheSettingsFail) {
    Pty pty;
    const fs::path port = AddUsbPort("ttyUSB0", "0403", "FT232R USB UART", "A1", pty.SlavePath);
    // Directories in their place cannot be written, not even by root; the
    // low-latency flag, the timer's fallback, is refused by this tty too.
    fs::create_directory(port / "latency_timer");
    fs::create_directory(port / "event_char");
    DriverHandle h = Open();
    ASSERT_NE(h, nullptr);
    EXPECT_NE(DrvSetLatencyTimer(h, 4), DriverOk);
    EXPECT_NE(DrvSetChars(h, 13, 1, 0, 0), DriverOk);
}

TEST_F(TtyBackendTest, PortSweepOpensTheNumberedSerialPorts) {
    // Ports are numbered from one and the device names from zero: number 1 is ttyS0 and number 5
    // is ttyS4, the two files made here. Number 2 would be ttyS1, which is absent; 0 has no device
    // name before it, and 255 would need ttyS254. Plain files are enough, as the probe only has to
    // open them.
    for (int n : {0, 4}) WriteFile(Root / "dev" / ("ttyS" + std::to_string(n)), "");
    struct Case {
        unsigned Number;
        bool Opens;
    } cases[] = {{1, true}, {2, false}, {5, true}, {6, false}, {0, false}, {255, false}};
    for (const auto& c : cases) EXPECT_EQ(ProbeTtySerialPort(c.Number), c.Opens) << c.Number;
}

// ---- Ports that can never serve, the lock, the receive buffer ----------------

std::string LockFileOf(const std::string& root, const std::string& path) {
    // Works out the lock name the backend is expected to use. stat follows links, so a link and
    // its target give the same name; a device with major 136 and minor 3 gives
    // "zepran-tty-136-3.lock".
    struct stat st;
    EXPECT_EQ(stat(path.c_str(), &st), 0);
    return root + "/zepran-tty-" + std::to_string(major(st.st_rdev)) + "-" +
           std::to_string(minor(st.st_rdev)) + ".lock";
}

// The refusal the backend noted for the named path, after a listing and an open.
TtyPortRefusal RefusalOf(TtyBackendState& tty, const std::string& path, DriverStatus* open, uint32_t* listed) {
    InstallTtyBackend(&tty, path.c_str());  // also forgets an earlier refusal
    *listed = 99;
    EXPECT_EQ(DrvCreateDeviceList(listed), DriverOk);
    DriverHandle h = nullptr;
    *open = DrvOpenEx("FT232R USB UART", OpenByDescription, &h);
    TtyPortRefusal r{};
    if (!TtyPortRefused(&tty, &r)) r.Verdict = PortVerdict::Ready;
    return r;
}

TEST_F(TtyBackendTest, PortsThatCanNeverServeAreRefusedWithTheirReason) {
    const fs::path file = Root / "file", fifo = Root / "fifo", dir = Root / "dir";
    WriteFile(file, "not a tty\n");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    fs::create_directory(dir);
    fs::create_symlink(Root / "loop-b", Root / "loop-a");
    fs::create_symlink(Root / "loop-a", Root / "loop-b");
    std::string tooLong = Root.string();
    while (tooLong.size() < PATH_MAX) tooLong += "/" + std::string(200, 'x');
    struct Case {
        std::string Path;
        PortVerdict Verdict;
        const char* Reason;
    } cases[] = {
        {"/dev/null", PortVerdict::NotTerminal, "not a terminal (a character device of the mem subsystem)"},
        {file.string(), PortVerdict::NotTerminal, "not a terminal (a regular file)"},
        {fifo.string(), PortVerdict::NotTerminal, "not a terminal (a FIFO)"},
        {dir.string(), PortVerdict::NotTerminal, "not a terminal (a directory)"},
        {"/dev/ptmx", PortVerdict::NotTerminal, "not a terminal (the pseudo-terminal multiplexer)"},
        {"/dev/tty", PortVerdict::OwnTerminal, "the terminal this program runs in"},
        {(Root / "loop-a").string(), PortVerdict::Unusable, "too many levels of symbolic links"},
        {tooLong, PortVerdict::PathTooLong, "path too long"},
    };
    for (const auto& c : cases) {
        DriverStatus open;
        uint32_t listed;
        const TtyPortRefusal r = RefusalOf(Tty, c.Path, &open, &listed);
        EXPECT_EQ(listed, 1u) << c.Reason << ": listed, so that the open can tell what is wrong";
        EXPECT_NE(open, DriverOk) << c.Reason;
        EXPECT_EQ(int(r.Verdict), int(c.Verdict)) << c.Reason;
        EXPECT_EQ(std::string(r.Reason).substr(0, std::strlen(c.Reason)), c.Reason);
    }
    // Not there is no refusal: it is waited for.
    DriverStatus open;
    uint32_t listed;
    const TtyPortRefusal r = RefusalOf(Tty, (Root / "dev/nothing").string(), &open, &listed);
    EXPECT_EQ(listed, 0u);
    EXPECT_EQ(int(r.Verdict), int(PortVerdict::Ready));
}

TEST_F(TtyBackendTest, ALongPathIsUsedWholeNotCut) {
    Pty pty, decoy;
    const fs::path deep = Root / std::string(150, 'a');
    fs::create_directory(deep);
    const std::string path = (deep / std::string(200, 'b')).string();
    ASSERT_GT(path.size(), 255u);
    fs::create_symlink(pty.SlavePath, path);
    fs::create_symlink(decoy.SlavePath, path.substr(0, 255));  // another device at the cut path
    InstallTtyBackend(&Tty, path.c_str());
    DriverHandle h = Open();
    ASSERT_NE(h, nullptr);
    uint32_t written = 0;
    ASSERT_EQ(DrvWrite(h, "ab", 2, &written), DriverOk);
    EXPECT_EQ(pty.ReadFor(100), "ab");
    EXPECT_EQ(decoy.ReadFor(20), "");
}

TEST_F(TtyBackendTest, APortLockedByAnotherProgramIsInUseAndNamesIt) {
    Pty pty;
    const std::string lockFile = LockFileOf(LockRoot, pty.SlavePath);
    const int other = open(lockFile.c_str(), O_RDWR | O_CREAT, 0644);
    ASSERT_GE(other, 0);
    ASSERT_EQ(flock(other, LOCK_EX | LOCK_NB), 0);
    // Its holder wrote another number: the kernel's list of locks says who holds it.
    ASSERT_EQ(write(other, "1\n", 2), 2);
    DriverStatus open;
    uint32_t listed;
    TtyPortRefusal r = RefusalOf(Tty, pty.SlavePath, &open, &listed);
    EXPECT_NE(open, DriverOk);
    EXPECT_EQ(int(r.Verdict), int(PortVerdict::InUse));
    EXPECT_EQ(std::string(r.Reason), "in use by another program (process " + std::to_string(getpid()) + ")");
    close(other);  // the other program ends: the port is free
    r = RefusalOf(Tty, pty.SlavePath, &open, &listed);
    EXPECT_EQ(open, DriverOk);
    EXPECT_EQ(int(r.Verdict), int(PortVerdict::Ready));
}

// Anyone may make an entry in /run/lock: one that is no regular file can be
// held by nobody, so the port counts as in use rather than unlocked, and
// what it leads to is left alone.
TEST_F(TtyBackendTest, ALockPathThatIsNoRegularFileKeepsThePortInUse) {
    Pty pty;
    const std::string lockFile = LockFileOf(LockRoot, pty.SlavePath);
    const fs::path elsewhere = Root / "elsewhere";
    WriteFile(elsewhere, "someone's file\n");
    struct Case {
        const char* Kind;
        void (*Make)(const std::string& lock, const fs::path& elsewhere);
    } cases[] = {
        {"a directory", [](const std::string& lock, const fs::path&) { fs::create_directory(lock); }},
        {"a symbolic link", [](const std::string& lock, const fs::path& to) { fs::create_symlink(to, lock); }},
        {"a symbolic link",
         [](const std::string& lock, const fs::path& to) { fs::create_symlink(to.string() + "-none", lock); }},
        {"a FIFO", [](const std::string& lock, const fs::path&) { ASSERT_EQ(mkfifo(lock.c_str(), 0666), 0); }},
    };
    for (const auto& c : cases) {
        c.Make(lockFile, elsewhere);
        DriverStatus open;
        uint32_t listed;
        const TtyPortRefusal r = RefusalOf(Tty, pty.SlavePath, &open, &listed);
        EXPECT_NE(open, DriverOk) << c.Kind;
        EXPECT_EQ(int(r.Verdict), int(PortVerdict::InUse)) << c.Kind;
        EXPECT_EQ(std::string(r.Reason), "in use: its lock " + lockFile + " is " + c.Kind + ", not a regular file");
        fs::remove(lockFile);
    }
    EXPECT_EQ(ReadFile(elsewhere), "someone's file\n");
    EXPECT_FALSE(fs::exists(elsewhere.string() + "-none"));
}

TEST_F(TtyBackendTest, TheLockFileGoesWithThePort) {
    Pty pty;
    InstallTtyBackend(&Tty, pty.SlavePath.c_str());
    ASSERT_NE(Open(), nullptr);
    const std::string lockFile = LockFileOf(LockRoot, pty.SlavePath);
    EXPECT_EQ(std::stol(ReadFile(lockFile)), long(getpid()));
    CloseAllTtyPorts(&Tty);
    EXPECT_FALSE(fs::exists(lockFile)) << "no stale file is left for another user";
}

TEST_F(TtyBackendTest, TheLockIsKeyedByTheDeviceAndHeldWhileThePortIsClosed) {
    Pty pty;
    const fs::path link = Root / "same-port";
    fs::create_symlink(pty.SlavePath, link);
    InstallTtyBackend(&Tty, link.c_str());
    DriverHandle h = Open();
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(DrvClose(h), DriverOk);  // between devices
    const std::string lockFile = LockFileOf(LockRoot, pty.SlavePath);
    const int other = open(lockFile.c_str(), O_RDONLY);
    ASSERT_GE(other, 0) << "the lock file is named by the device number";
    EXPECT_NE(flock(other, LOCK_EX | LOCK_NB), 0) << "the lock went with the close";
    EXPECT_EQ(std::stol(ReadFile(lockFile)), long(getpid()));
    // Reopened by its own path: the same port, the lock kept.
    InstallTtyBackend(&Tty, pty.SlavePath.c_str());
    h = Open();
    EXPECT_NE(h, nullptr);
    CloseAllTtyPorts(&Tty);
    EXPECT_EQ(flock(other, LOCK_EX | LOCK_NB), 0) << "the end gives the lock back";
    close(other);
}

TEST_F(TtyBackendTest, WhatWaitsIsTakenInOneReadAndServedFromTheBuffer) {
    Pty pty;
    InstallTtyBackend(&Tty, pty.SlavePath.c_str());
    DriverHandle h = Open();
    ASSERT_NE(h, nullptr);
    const std::string sent = "0123456789";
    pty.Write(sent);
    ASSERT_EQ(WaitForWaiting(h, uint32_t(sent.size())), sent.size());
    // The other end goes: bytes still in the kernel would be lost with it,
    // the ones the status query took are served one by one.
    pty.CloseMaster();
    std::string got;
    for (size_t i = 0; i < sent.size(); ++i) {
        uint32_t rx = 0, tx = 0, ev = 0, n = 0;
        ASSERT_EQ(DrvGetStatus(h, &rx, &tx, &ev), DriverOk) << i;
        EXPECT_EQ(rx, sent.size() - i);
        char byte = 0;
        ASSERT_EQ(DrvRead(h, &byte, 1, &n), DriverOk);
        ASSERT_EQ(n, 1u);
        got += byte;
    }
    EXPECT_EQ(got, sent);
    uint32_t rx = 0, tx = 0, ev = 0;
    EXPECT_NE(DrvGetStatus(h, &rx, &tx, &ev), DriverOk) << "emptied, the hang-up shows";
}

}  // namespace
