// The tty backend's account of the line settings and how each was served
// (the driver attribute, the low-latency mode through a stand-in for the
// kernel's operations, nothing needed on a pseudo-terminal); what a path
// named as the adapter is before it is opened; and the adapter list against
// a made-up sysfs tree and lock folder; the check of every adapter found
// (--all) with pseudo-terminals standing in for the adapters' ttys.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <algorithm>
#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "pane/status_pane.h"
#include "cli/adapters/check_adapter.h"
#include "cli/adapters/list_adapters.h"
#include "control/worker.h"
#include "link/adapter.h"
#include "driver/driver.h"
#include "platform/linux/line_account.h"
#include "platform/linux/port_lock_probe.h"
#include "platform/linux/tty_port.h"
#include "platform/linux/serial_ops.h"
#include "platform/linux/tty_backend.h"
#include "platform/linux/tty_backend_state.h"
#include "platform/linux/tty_sysfs.h"
#include "platform/posix/host_posix.h"
#include "link/link_state.h"
#include "control/core_state.h"

namespace fs = std::filesystem;

namespace {

// A pseudo-terminal pair standing in for a serial line: the test keeps the master end, and the
// code under test opens SlavePath as its port. Nobody answers on it unless something serves the
// master. The struct owns the master descriptor and closes it when destroyed, so the tests that
// need a list of these hold them by unique_ptr rather than by copy.
struct Pty {
    int Master = -1;
    std::string SlavePath;
    Pty() {
        Master = posix_openpt(O_RDWR | O_NOCTTY);
        // The slave can be opened only after grantpt and unlockpt. ptsname returns a buffer that
        // its next call may overwrite, so the name is copied into SlavePath at once and several
        // pairs can exist side by side.
        grantpt(Master);
        unlockpt(Master);
        SlavePath = ptsname(Master);
    }
    ~Pty() { close(Master); }
};

// The stand-in for the kernel's attribute writes and low-latency mode.
struct FakeKernel {
    // The two results follow the convention of the operations they replace: 0 for success,
    // otherwise an errno value handed back as the return value, which the account is expected to
    // keep.
    int AttributeResult = 0;
    int LowLatencyResult = 0;
    // Holds successful writes alone, by attribute name; a refused write leaves no entry. The tty's
    // name is not kept, so writes to two ports would share an entry.
    std::map<std::string, unsigned> Written;
    // Counts failed attempts too, so 0 proves that the low-latency mode was not even tried.
    int LowLatencyCalls = 0;
};
// The operations are plain functions without a context argument, so their state has to be global.
// SetUp clears it, and tests that loop over cases clear it again for each one.
FakeKernel Fake;
int FakeWriteAttribute(const char*, const char* attribute, unsigned value) {
    if (Fake.AttributeResult == 0) Fake.Written[attribute] = value;
    return Fake.AttributeResult;
}
int FakeSetLowLatency(int) {
    ++Fake.LowLatencyCalls;
    return Fake.LowLatencyResult;
}
// Has an effect only in tests that pass it to InstallTtySerialOps; TearDown takes it out again
// with nullptr.
const TtySerialOps FakeOps = {.WriteAttribute = FakeWriteAttribute, .SetLowLatency = FakeSetLowLatency};

// The fixture gives each test its own temporary folder with a sysfs tree, a device folder and a
// lock folder, and points the tty code at them before the core starts. Tests then add ports to the
// tree, so discovery finds those and not the adapters of the machine running the tests.
struct LineAccountTest : ::testing::Test {
    TtyBackendState Tty;
    PosixHost Host;
    fs::path Root;
    std::string SysRoot, DevRoot, LockDir;

    void SetUp() override {
        // mkdtemp replaces the X characters in place, so this must be a writable array and not a
        // pointer to a literal.
        char dir[] = "/tmp/zepran-account-XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        Root = dir;
        SysRoot = (Root / "sys").string();
        DevRoot = (Root / "dev").string();
        LockDir = (Root / "lock").string();
        fs::create_directories(Root / "sys/class/tty");
        fs::create_directories(Root / "dev/serial/by-id");
        fs::create_directories(Root / "lock");
        // The root paths are handed over as plain pointers. Their strings are members and stay
        // unchanged after this point, so the pointers remain valid until TearDown sets other
        // roots.
        SetTtySystemRoots(SysRoot.c_str(), DevRoot.c_str());
        SetTtyLockRoot(LockDir.c_str());
        StartCoreOnTty();
        Fake = FakeKernel{};
    }
    // The core as at program start, on the POSIX host and the tty backend.
    void StartCoreOnTty() {
        // A test with several cases may call this again, so that each starts from a reset core.
        // The nullptr given to the backend names no port, which leaves the choice to discovery in
        // the made-up tree; a test that wants a certain path installs the backend again with it.
        ResetCoreState();
        InstallHost(PosixHostServices(), &Host);
        InstallTtyBackend(&Tty, nullptr);
    }
    void TearDown() override {
        // The adapter and the ports are closed while the backend and its state are still
        // installed. The system roots go back to the real folders before the tree is deleted, so
        // that a later test in this process is not left pointing at a removed folder.
        CloseAdapter();
        CloseAllTtyPorts(&Tty);
        InstallTtySerialOps(nullptr);
        InstallTtyBackend(&Tty, nullptr);
        SetTtySystemRoots("/sys", "/dev");
        SetTtyLockRoot("/run/lock");
        InstallDriver(nullptr, nullptr);
        fs::remove_all(Root);
    }

    // The stream is a temporary, so the file is flushed and closed by the end of the statement and
    // can be read straight away.
    static void WriteFile(const fs::path& path, const std::string& text) { std::ofstream(path) << text; }

    // A USB serial port as the kernel lays it out, its node a link to `node`.
    void AddUsbPort(const std::string& name, const std::string& product, const std::string& productId,
                    const std::string& serial, const std::string& node) {
        // For "ttyUSB0" this gives sys/devices/usb1/1-ttyUSB0 and, below it, ttyUSB0-if/ttyUSB0.
        // The ID files lie in the upper folder, two levels above the one the device link leads to,
        // so a reader has to climb from the port to find them.
        const fs::path usb = Root / "sys/devices/usb1" / ("1-" + name);
        const fs::path port = usb / (name + "-if") / name;
        fs::create_directories(port);
        // Each value ends in a line feed, which the reader must strip. An empty serial still makes
        // a file, holding the line feed alone. The vendor is the same for every port made here, so
        // tests tell ports apart by product, product ID and serial.
        WriteFile(usb / "idVendor", "0403\n");
        WriteFile(usb / "idProduct", productId + "\n");
        WriteFile(usb / "product", product + "\n");
        WriteFile(usb / "serial", serial + "\n");
        fs::create_directories(Root / "sys/class/tty" / name);
        fs::create_directory_symlink(port, Root / "sys/class/tty" / name / "device");
        // Opening dev/ttyUSB0 follows this link to the pseudo-terminal. stat follows it too and
        // reports the slave's device number, so a lock taken by way of the slave path also covers
        // the port under its ttyUSB name.
        fs::create_symlink(node, Root / "dev" / name);
    }

    // Takes a fresh snapshot on each call and looks for the text as a part of any line, so it sees
    // what the pane shows at that moment.
    static bool PaneShows(const char* text) {
        StatusPaneStore pane;
        SnapshotStatusPane(&pane);
        for (int i = 0; i < StatusLineCount; ++i)
            if (std::strstr(pane.Lines[i], text)) return true;
        return false;
    }
};

TEST_F(LineAccountTest, PtyKeepsWhatItCanAndTheAccountHoldsEverySetting) {
    Pty pty;
    // Replaces the backend SetUp installed without a path. The port is named directly, so this
    // test needs no entry in the made-up sysfs tree.
    InstallTtyBackend(&Tty, pty.SlavePath.c_str());
    ASSERT_EQ(OpenAdapter(false), OpenAdapterResult::AdapterOpen);
    EXPECT_EQ(SetAdapterLatency(), AdapterSettingResult::SettingTaken);
    EXPECT_EQ(SetAdapterEventChar(), AdapterSettingResult::SettingTaken);

    // What a pseudo-terminal keeps, read back from the tty itself.
    const int probe = open(pty.SlavePath.c_str(), O_RDWR | O_NOCTTY);
    // Terminal settings belong to the tty and not to a descriptor, so a second descriptor on the
    // slave reads what the backend set through its own. It is closed right after, leaving the
    // adapter's descriptor open.
    termios t;
    ASSERT_EQ(tcgetattr(probe, &t), 0);
    close(probe);
    EXPECT_EQ(cfgetospeed(&t), speed_t(B38400));
    EXPECT_EQ(cfgetispeed(&t), speed_t(B38400));
    EXPECT_FALSE(t.c_cflag & CSTOPB);
    EXPECT_FALSE(t.c_cflag & CRTSCTS);
    EXPECT_FALSE(t.c_iflag & (IXON | IXOFF));
    EXPECT_FALSE(t.c_lflag & (ECHO | ICANON | ISIG | IEXTEN));
    EXPECT_FALSE(t.c_oflag & OPOST);

    // What it forces back (CS8, no parity) only the account can tell.
    const LineAccount* a = TtyLineAccount(&Tty, Link.AdapterHandle);
    // The account is looked up by the handle OpenAdapter left in Link. An unknown handle gives
    // null, as the last check of this test shows with nullptr, so this must stop the test before
    // the fields are read.
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->BaudRate, 38400u);
    EXPECT_EQ(a->Baud.How, Served::Driver);
    EXPECT_EQ(a->DataBits, 8);
    EXPECT_EQ(a->StopBits, 0) << "one stop bit";
    EXPECT_EQ(a->Parity, 0);
    EXPECT_EQ(a->Format.How, Served::Driver);
    EXPECT_EQ(a->FlowControl, 0);
    EXPECT_EQ(a->Flow.How, Served::Driver);
    EXPECT_EQ(a->LatencyMs, 4);
    EXPECT_EQ(a->Latency.How, Served::NotNeeded);
    EXPECT_EQ(a->EventChar, 13);
    EXPECT_TRUE(a->EventCharEnabled);
    EXPECT_EQ(a->Event.How, Served::NotNeeded);
    EXPECT_EQ(a->ErrorChar, 0);
    EXPECT_FALSE(a->ErrorCharEnabled);
    EXPECT_NE(a->Error.How, Served::Failed);
    EXPECT_EQ(TtyLineAccount(&Tty, nullptr), nullptr);
}

// Checks the order of the two ways to serve a setting: the driver attribute first, the low-latency
// mode only when that write fails, and Failed when both do. Latency and event character go the
// same way, so one expectation serves both.
TEST_F(LineAccountTest, LowLatencyModeServesWhatTheAttributesCannot) {
    struct Case {
        const char* Name;
        int AttributeResult, LowLatencyResult;
        Served Expected;
        int Status;            // of SetAdapterLatency and SetAdapterEventChar
        bool PaneSaysFailed;   // "FT_SetChars Failed" on the pane
    } cases[] = {
        {"root writes the attributes", 0, 0, Served::DriverAttribute, 0, false},
        {"an ordinary user gets the low-latency mode", EACCES, 0, Served::LowLatency, 0, false},
        {"neither can be had", EACCES, ENOTTY, Served::Failed, 2, true},
    };
    Pty pty;
    // The sysfs entry makes the pseudo-terminal pass for a USB serial port, which is what makes
    // the attributes matter; on a bare one the same settings count as NotNeeded.
    AddUsbPort("ttyUSB0", "FT232R USB UART", "6001", "A1", pty.SlavePath);
    InstallTtySerialOps(&FakeOps);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        StartCoreOnTty();
        Fake = FakeKernel{};
        Fake.AttributeResult = c.AttributeResult;
        Fake.LowLatencyResult = c.LowLatencyResult;
        ASSERT_EQ(OpenAdapter(false), OpenAdapterResult::AdapterOpen);
        EXPECT_EQ(int(SetAdapterLatency()), c.Status);
        EXPECT_EQ(int(SetAdapterEventChar()), c.Status);
        EXPECT_EQ(PaneShows("FT_SetChars Failed"), c.PaneSaysFailed);
        EXPECT_EQ(PaneShows("FT_SetLatencyTimer Failed"), c.PaneSaysFailed);
        const LineAccount* a = TtyLineAccount(&Tty, Link.AdapterHandle);
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(a->Latency.How, c.Expected);
        EXPECT_EQ(a->Event.How, c.Expected);
        // The attribute's error is kept even when the fallback then succeeds: the ordinary user's
        // case ends as LowLatency with EACCES still recorded. The low-latency error stays 0 when
        // the attribute was written, since that call was not made.
        EXPECT_EQ(a->Latency.AttributeError, c.AttributeResult);
        EXPECT_EQ(a->Event.LowLatencyError, c.Expected == Served::DriverAttribute ? 0 : c.LowLatencyResult);
        if (c.Expected == Served::DriverAttribute) {
            EXPECT_EQ(Fake.Written["latency_timer"], 4u);
            // The value written is the character with 0x100 added, 256 + 13 = 269, and not the
            // bare 13.
            EXPECT_EQ(Fake.Written["event_char"], 0x100u + 13);
            EXPECT_EQ(Fake.LowLatencyCalls, 0) << "no fallback when the attribute was written";
        }
        // Closed before the next round resets the core state, which holds the handle needed to
        // close it.
        CloseAdapter();
    }
}

// The adapters go by their description: one under a maker's own product ID
// is listed, the FT232R's IDs with another product string are not.
TEST_F(LineAccountTest, ListShowsEveryFt232rWithItsLinkSerialAndHolder) {
    EXPECT_EQ(AdapterListText(), "No FT232R adapter found.\n");

    Pty first, other, second, makers, renamed;
    // The ports are added out of order on purpose. The list must come out as 3, 5, 10, by number;
    // sorted as text, ttyUSB10 would come before ttyUSB3. ttyUSB0 and ttyUSB1 must be missing
    // altogether.
    AddUsbPort("ttyUSB3", "FT232R USB UART", "6001", "A1B2C3", first.SlavePath);
    AddUsbPort("ttyUSB0", "FT230X Basic UART", "6015", "X0", other.SlavePath);
    AddUsbPort("ttyUSB10", "FT232R USB UART", "6001", "D4E5F6", second.SlavePath);
    AddUsbPort("ttyUSB5", "FT232R USB UART", "fd48", "M5", makers.SlavePath);
    AddUsbPort("ttyUSB1", "ACME Flash Cable", "6001", "R1", renamed.SlavePath);
    const fs::path byId = Root / "dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A1B2C3-if00-port0";
    // The target is relative to the folder of the link: from dev/serial/by-id, two levels up is
    // dev.
    fs::create_symlink("../../ttyUSB3", byId);

    struct stat st;
    ASSERT_EQ(stat(first.SlavePath.c_str(), &st), 0);
    char lockPath[512];
    // The lock file is named after the device number of the node and not after its path, so every
    // path that leads to the same tty shares one lock.
    PortLockPath(st.st_rdev, lockPath, sizeof lockPath);
    const int lock = open(lockPath, O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(lock, 0);
    // A flock belongs to the open file description, so it shuts out another open of the file even
    // within this process. Nothing is written into the file, so the pid in the list can only come
    // from finding who holds the lock, here the test itself.
    ASSERT_EQ(flock(lock, LOCK_EX | LOCK_NB), 0);

    const std::string expected = DevRoot + "/ttyUSB3  " + byId.string() + "  serial A1B2C3  in use by pid " +
                                 std::to_string(getpid()) + "\n" + DevRoot + "/ttyUSB5  -  serial M5  free\n" +
                                 DevRoot + "/ttyUSB10  -  serial D4E5F6  free\n";
    EXPECT_EQ(AdapterListText(), expected);
    close(lock);
}

// --list --json: the same adapters, one JSON object a line, nothing without one.
TEST_F(LineAccountTest, ListAsJsonIsOneObjectPerAdapter) {
    EXPECT_EQ(AdapterListJson(), "");
    Pty first, second;
    AddUsbPort("ttyUSB3", "FT232R USB UART", "6001", "A1B2C3", first.SlavePath);
    // An empty serial and a missing by-id link must both come out as JSON null, not as an empty
    // string or the dash of the text list.
    AddUsbPort("ttyUSB10", "FT232R USB UART", "6001", "", second.SlavePath);
    const fs::path byId = Root / "dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A1B2C3-if00-port0";
    fs::create_symlink("../../ttyUSB3", byId);
    struct stat st;
    ASSERT_EQ(stat(first.SlavePath.c_str(), &st), 0);
    char lockPath[512];
    PortLockPath(st.st_rdev, lockPath, sizeof lockPath);
    const int lock = open(lockPath, O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(lock, 0);
    ASSERT_EQ(flock(lock, LOCK_EX | LOCK_NB), 0);
    EXPECT_EQ(AdapterListJson(),
              "{\"port\":\"" + DevRoot + "/ttyUSB3\",\"by_id\":\"" + byId.string() +
                  "\",\"serial\":\"A1B2C3\",\"state\":\"in_use\",\"pid\":" + std::to_string(getpid()) + "}\n" +
                  "{\"port\":\"" + DevRoot + "/ttyUSB10\",\"by_id\":null,\"serial\":null,\"state\":\"free\",\"pid\":null}\n");
    close(lock);
}

// The check reports through a plain function pointer, so the lines gather in a global. It is
// cleared before each check; otherwise Found could match a line of an earlier one. Each line is
// copied, so it does not depend on how long the caller's buffer lives.
std::vector<std::string> Findings;
void Collect(const char* line) { Findings.push_back(line); }

// Matches a part of a line, so the expected texts may leave out what comes before or after. It
// also serves to prove absence, where a short text such as a serial number is the stricter test.
bool Found(const std::string& text) {
    for (const auto& line : Findings)
        if (line.find(text) != std::string::npos) return true;
    return false;
}

// The check on a silent line (a pseudo-terminal nobody answers on) behind a
// made-up FT232R: how the settings were served, in the technician's words.
TEST_F(LineAccountTest, AdapterCheckTellsHowEachSettingWasServed) {
    struct Case {
        const char* Name;
        int AttributeResult, LowLatencyResult;
        std::vector<std::string> Lines;
    } cases[] = {
        {"root", 0, 0,
         {"latency timer: 4 ms, set through the driver attribute latency_timer",
          "event character: 13 (carriage return), set through the driver attribute event_char",
          "result: the adapter works, nothing came back"}},
        {"an ordinary user", EACCES, 0,
         {"latency timer: 4 ms, served by the serial driver's low-latency mode (bytes handed over "
          "within 1 ms); latency_timer: Permission denied",
          "event character: 13 (carriage return), served by the serial driver's low-latency mode",
          "result: the adapter works, nothing came back"}},
        {"neither", EACCES, ENOTTY,
         {"latency timer: 4 ms NOT SET: latency_timer: Permission denied; low-latency mode: "
          "Inappropriate ioctl for device",
          "result: the adapter opened, but a line setting could not be made"}},
    };
    Pty pty;
    AddUsbPort("ttyUSB0", "FT232R USB UART", "6001", "A1", pty.SlavePath);
    InstallTtySerialOps(&FakeOps);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        Fake = FakeKernel{};
        Fake.AttributeResult = c.AttributeResult;
        Fake.LowLatencyResult = c.LowLatencyResult;
        Findings.clear();
        // No port is named, so the check discovers ttyUSB0. The status is 5 in all three cases,
        // for a silent line as for a setting that failed, so only the lines tell the cases apart.
        EXPECT_EQ(CheckAdapter({nullptr, false, ScenarioId::Echoing}, Collect), 5);
        std::string all;
        for (const auto& line : Findings) all += line + "\n";
        EXPECT_TRUE(Found("adapter: opened " + DevRoot + "/ttyUSB0 (FT232R USB UART, serial A1)")) << all;
        EXPECT_TRUE(Found("baud rate: 38400 baud, set by the driver")) << all;
        EXPECT_TRUE(Found("echo: none within 100 ms")) << all;
        EXPECT_TRUE(Found("device: no answer within one detection window")) << all;
        for (const auto& line : c.Lines) EXPECT_TRUE(Found(line)) << line << "\n" << all;
    }
}

// A line that echoes what is sent on it, as the adapter's half-duplex line
// does with the cable and a device attached: whatever the adapter writes
// comes back to it.
struct EchoingLine {
    // The members are initialised in the order they are declared, so Master and Stop must stay
    // above Thread: the thread starts running in the constructor and reads both at once.
    int Master;
    std::atomic<bool> Stop{false};
    std::thread Thread;
    explicit EchoingLine(int master) : Master(master), Thread([this] { Run(); }) {}
    ~EchoingLine() {
        // The thread waits at most 10 ms in poll before it looks at Stop again, so the join is
        // short. It must end before the master is closed, so the tests declare their echoes after
        // their ptys and have them destroyed first.
        Stop = true;
        Thread.join();
    }
    void Run() {
        while (!Stop) {
            pollfd p = {Master, POLLIN, 0};
            // A timeout only leads back to the look at Stop. A hangup without data, which the
            // master reports once the slave side has been closed, is skipped as well, since there
            // is nothing to read.
            if (poll(&p, 1, 10) != 1 || !(p.revents & POLLIN)) continue;
            char bytes[256];
            const ssize_t n = read(Master, bytes, sizeof bytes);
            // Sends back as many bytes as came in. The negation and the cast discard the result of
            // write, which some C libraries mark as one that must be used.
            if (n > 0) (void)!write(Master, bytes, size_t(n));
        }
    }
};

// The port's lock held as another program holds it; its descriptor, or -1.
int HoldPortLock(const std::string& port) {
    // The lock lasts as long as the returned descriptor is open, so the caller must keep it until
    // the check is over and then close it. A flock that fails is recorded as a test failure, but
    // the descriptor is still returned.
    struct stat st;
    if (stat(port.c_str(), &st) != 0) return -1;
    char lockPath[512];
    PortLockPath(st.st_rdev, lockPath, sizeof lockPath);
    const int lock = open(lockPath, O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    EXPECT_GE(lock, 0) << lockPath;
    if (lock >= 0) {
        EXPECT_EQ(flock(lock, LOCK_EX | LOCK_NB), 0) << lockPath;
    }
    return lock;
}

// --all: every FT232R found, by serial number, each finding prefixed with its
// name; the status of the first adapter (by serial number) that did not prove
// itself. The ttyUSB numbers run against the serial numbers, so that the
// kernel's order is not the one checked.
TEST_F(LineAccountTest, CheckOfEveryAdapterGivesTheFirstFailureBySerialNumber) {
    enum Line { Answering, Silent, Locked };
    struct Case {
        const char* Name;
        // Two cases show which order counts. With Answering, Locked, Silent, B2 is the first
        // failure by serial and gives 4, while going by ttyUSB number would meet C3 on ttyUSB0
        // first and give 5. With Silent, Locked, A1 gives 5, where ttyUSB0 would give 4.
        std::vector<Line> BySerial;  // the adapters with serials A1, B2, C3 ...
        int Status;
    } cases[] = {
        {"one answering, one silent", {Answering, Silent}, 5},
        {"every adapter answers", {Answering, Answering}, 0},
        {"a locked one before a silent one", {Answering, Locked, Silent}, 4},
        {"a silent one before a locked one", {Silent, Locked}, 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        // The tree is built anew for each case. The names start again at ttyUSB0, and creating a
        // link that already exists throws; a leftover adapter would also be found and checked.
        fs::remove_all(Root / "sys");
        fs::remove_all(Root / "dev");
        fs::create_directories(Root / "sys/class/tty");
        fs::create_directories(Root / "dev/serial/by-id");
        const int n = int(c.BySerial.size());
        // These three are destroyed in reverse order: the echo threads stop before the masters
        // they read are closed.
        std::vector<std::unique_ptr<Pty>> ptys;
        std::vector<std::unique_ptr<EchoingLine>> echoes;
        std::vector<int> locks;
        std::vector<std::string> names, serials;
        for (int i = 0; i < n; ++i) {
            ptys.push_back(std::make_unique<Pty>());
            // The letter and the digit run together: 0 gives A1, 1 gives B2, 2 gives C3.
            const std::string serial = std::string(1, char('A' + i)) + char('1' + i);
            // With three adapters A1 is ttyUSB2, B2 is ttyUSB1 and C3 is ttyUSB0, the reverse of
            // the serial order.
            const std::string tty = "ttyUSB" + std::to_string(n - 1 - i);
            // The first under a maker's own product ID: its description makes it one.
            AddUsbPort(tty, "FT232R USB UART", i == 0 ? "fd48" : "6001", serial, ptys[i]->SlavePath);
            const std::string byId = "usb-FTDI_FT232R_USB_UART_" + serial + "-if00-port0";
            fs::create_symlink("../../" + tty, Root / "dev/serial/by-id" / byId);
            // An adapter with a by-id link is named by that link in the findings, not by its
            // ttyUSB node, so this is the prefix to expect.
            names.push_back(DevRoot + "/serial/by-id/" + byId);
            serials.push_back(serial);
            if (c.BySerial[i] == Answering) echoes.push_back(std::make_unique<EchoingLine>(ptys[i]->Master));
            if (c.BySerial[i] == Locked) locks.push_back(HoldPortLock(ptys[i]->SlavePath));
        }
        // Not an FT232R, and the FT232R's IDs with another description: never checked.
        Pty other, renamed;
        AddUsbPort("ttyUSB9", "FT230X Basic UART", "6015", "X0", other.SlavePath);
        AddUsbPort("ttyUSB8", "ACME Flash Cable", "6001", "R8", renamed.SlavePath);

        Findings.clear();
        EXPECT_EQ(CheckAdapter({nullptr, false, ScenarioId::Echoing, true}, Collect), c.Status);
        // Released only after the check has run, since the refusal depends on the locks being held
        // throughout.
        for (const int lock : locks) close(lock);
        std::string all;
        for (const auto& line : Findings) all += line + "\n";

        // Each adapter's findings together, in serial order, each prefixed.
        size_t at = 0;
        // `at` walks through the findings once. Each adapter's block must start where the last one
        // ended, run under one prefix and end with its summary, so mixed or reordered blocks fail
        // here.
        for (int i = 0; i < n; ++i) {
            SCOPED_TRACE(names[i]);
            const std::string prefix = names[i] + ": ";
            ASSERT_LT(at, Findings.size()) << all;
            EXPECT_EQ(Findings[at].rfind(prefix, 0), 0u) << all;
            // Stops at the summary or at a line with another prefix. Either way the comparison
            // below decides: a block without a summary fails there instead of running into the
            // next.
            while (at < Findings.size() && Findings[at].rfind(prefix, 0) == 0 &&
                   Findings[at].find("summary:") == std::string::npos)
                ++at;
            ASSERT_LT(at, Findings.size()) << all;
            const std::string outcome =
                c.BySerial[i] == Answering ? "proved itself"
                : c.BySerial[i] == Silent  ? "did not prove itself: exit status 5 (line silent)"
                                           : "did not prove itself: exit status 4 (port refused)";
            EXPECT_EQ(Findings[at], prefix + "summary: serial " + serials[i] + ", " + outcome) << all;
            ++at;
            const std::string expected = c.BySerial[i] == Answering ? "echo: the probe came back"
                                         : c.BySerial[i] == Silent  ? "echo: none within 100 ms"
                                                                    : "in use by another program";
            // A refused port names itself again inside its finding, after "adapter: ", because it
            // was not opened. The other findings follow the prefix directly.
            EXPECT_TRUE(Found(prefix + (c.BySerial[i] == Locked ? "adapter: " + names[i] + ": " : "") +
                              expected))
                << expected << "\n" << all;
            // A by-id path is longer than the driver's description: shown whole, once.
            if (c.BySerial[i] != Locked) {
                EXPECT_EQ(std::count(Findings.begin(), Findings.end(), prefix + "adapter: opened " + names[i]), 1)
                    << all;
            }
        }
        // Exactly one line may be left after the last summary, the closing count.
        ASSERT_EQ(at + 1, Findings.size()) << "one closing line\n" << all;
        EXPECT_EQ(Findings[at].rfind("checked " + std::to_string(n) + " adapters: ", 0), 0u) << all;
        // Both the serials and the tty names of the two other ports are looked for, so that
        // neither may turn up anywhere, the closing line included.
        EXPECT_FALSE(Found("X0")) << all;
        EXPECT_FALSE(Found("ttyUSB9")) << all;
        EXPECT_FALSE(Found("R8")) << all;
        EXPECT_FALSE(Found("ttyUSB8")) << all;
    }
}

// The check takes the adapter discovery would: the first by port number
// with the FT232R's description, whatever its USB IDs.
TEST_F(LineAccountTest, CheckTakesTheAdapterByItsDescriptionWhateverItsIds) {
    Pty renamed, makers;
    // The tempting wrong choice: the lower port number and the product ID 6001, but another
    // description. ttyUSB1 with the ID fd48 must be taken instead.
    AddUsbPort("ttyUSB0", "ACME Flash Cable", "6001", "R0", renamed.SlavePath);
    AddUsbPort("ttyUSB1", "FT232R USB UART", "fd48", "M1", makers.SlavePath);
    Findings.clear();
    EXPECT_EQ(CheckAdapter({nullptr, false, ScenarioId::Echoing}, Collect), 5);
    std::string all;
    for (const auto& line : Findings) all += line + "\n";
    EXPECT_TRUE(Found("adapter: opened " + DevRoot + "/ttyUSB1 (FT232R USB UART, serial M1)")) << all;
    EXPECT_FALSE(Found("ttyUSB0")) << all;

    // The FT232R's IDs alone are no adapter.
    fs::remove(Root / "sys/class/tty/ttyUSB1/device");
    Findings.clear();
    // With its device link gone, ttyUSB1 no longer leads to a USB description and drops out. Only
    // ttyUSB0 is left, so the check ends with status 6 and a single line, without trying to open
    // anything.
    EXPECT_EQ(CheckAdapter({nullptr, false, ScenarioId::Echoing}, Collect), 6);
    EXPECT_EQ(Findings, std::vector<std::string>{"adapter: no \"FT232R USB UART\" adapter found among the USB serial ports"});
}

// Several --port: each port in the order given, its findings prefixed with
// the path as given, a summary with the serial its open reported, and the
// status of the first port in that order that did not prove itself.
TEST_F(LineAccountTest, CheckOfSeveralPortsGivesTheFirstFailureInTheOrderGiven) {
    enum Line { Answering, Silent, Locked };
    struct Case {
        const char* Name;
        std::vector<Line> Ports;
        int Status;
    } cases[] = {
        {"a silent one first", {Silent, Locked, Answering}, 5},
        {"a locked one first", {Answering, Locked, Silent}, 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const int n = int(c.Ports.size());
        std::vector<std::unique_ptr<Pty>> ptys;
        std::vector<std::unique_ptr<EchoingLine>> echoes;
        std::vector<int> locks;
        std::vector<const char*> paths;
        for (int i = 0; i < n; ++i) {
            ptys.push_back(std::make_unique<Pty>());
            if (c.Ports[i] == Answering) echoes.push_back(std::make_unique<EchoingLine>(ptys[i]->Master));
            if (c.Ports[i] == Locked) locks.push_back(HoldPortLock(ptys[i]->SlavePath));
        }
        // These point into the strings of the Pty objects, which the vector holds by pointer, so
        // they stay valid while it grows and must outlive the check.
        for (const auto& p : ptys) paths.push_back(p->SlavePath.c_str());
        Findings.clear();
        // The first path goes into the single-port field as well, while PortPaths and PortCount
        // carry the whole list.
        AdapterCheck check = {paths[0], false, ScenarioId::Echoing};
        check.PortPaths = paths.data();
        check.PortCount = n;
        EXPECT_EQ(CheckAdapter(check, Collect), c.Status);
        for (const int lock : locks) close(lock);
        std::string all;
        for (const auto& line : Findings) all += line + "\n";

        size_t at = 0;
        for (int i = 0; i < n; ++i) {
            SCOPED_TRACE(paths[i]);
            const std::string prefix = std::string(paths[i]) + ": ";
            while (at < Findings.size() && Findings[at].rfind(prefix, 0) == 0 &&
                   Findings[at].find("summary:") == std::string::npos)
                ++at;
            ASSERT_LT(at, Findings.size()) << all;
            // The serial is unknown because these ports are bare pseudo-terminals given by path,
            // with no sysfs entry to read one from.
            const std::string outcome = c.Ports[i] == Answering ? "serial unknown, proved itself"
                                        : c.Ports[i] == Silent  ? "serial unknown, did not prove itself: exit status 5 (line silent)"
                                                                : "serial unknown, did not prove itself: exit status 4 (port refused)";
            EXPECT_EQ(Findings[at], prefix + "summary: " + outcome) << all;
            ++at;
        }
        ASSERT_EQ(at + 1, Findings.size()) << "one closing line\n" << all;
        // Both cases have one answering port, so the line reads "checked 3 adapters: 1 proved
        // itself" followed by the status.
        const auto proved = std::count(c.Ports.begin(), c.Ports.end(), Answering);
        EXPECT_EQ(Findings[at], "checked " + std::to_string(n) + " adapters: " + std::to_string(proved) + " proved " +
                                    (proved == 1 ? "itself" : "themselves") + ", exit status " +
                                    std::to_string(c.Status))
            << all;
    }
}

// --check-adapter --json: the adapter's findings as one object, the settings
// with how each was served and why not.
TEST_F(LineAccountTest, CheckAsJsonIsOneObjectWithEveryFinding) {
    Pty pty;
    AddUsbPort("ttyUSB0", "FT232R USB UART", "6001", "A1", pty.SlavePath);
    InstallTtySerialOps(&FakeOps);
    Fake = FakeKernel{};
    // Both ways fail, so the latency timer and the event character carry both error texts and the
    // result is setting_failed, not line_silent, although nothing answers here either.
    Fake.AttributeResult = EACCES;
    Fake.LowLatencyResult = ENOTTY;
    Findings.clear();
    AdapterCheck check = {nullptr, false, ScenarioId::Echoing};
    check.Json = true;
    EXPECT_EQ(CheckAdapter(check, Collect), 5);
    ASSERT_EQ(Findings.size(), 1u);
    const std::string driver = "\"served\":\"driver\",\"attribute_error\":null,\"low_latency_error\":null";
    const std::string failed = "\"served\":\"failed\",\"attribute_error\":\"Permission denied\","
                               "\"low_latency_error\":\"Inappropriate ioctl for device\"";
    // The whole object is compared, so the order of the keys counts too. The stop bits appear as
    // 1, although the account holds 0 for one stop bit, and what a silent line could not tell is
    // null rather than left out.
    EXPECT_EQ(Findings[0], "{\"adapter\":\"" + DevRoot +
                               "/ttyUSB0\",\"serial\":\"A1\",\"description\":\"FT232R USB UART\",\"opened\":true,"
                               "\"settings\":{\"baud_rate\":{\"value\":38400," + driver +
                               "},\"data_format\":{\"data_bits\":8,\"stop_bits\":1,\"parity\":\"none\"," + driver +
                               "},\"flow_control\":{\"value\":\"none\"," + driver + "},\"latency_timer\":{\"ms\":4," +
                               failed + "},\"event_character\":{\"value\":13,\"enabled\":true," + failed +
                               "},\"error_character\":{\"enabled\":false,\"served\":\"not_needed\","
                               "\"attribute_error\":null,\"low_latency_error\":null}},\"echo\":\"none\",\"echo_ms\":null,\"device\":false,\"identity\":null,"
                               "\"id_text\":null,\"firmware\":null,\"image\":null,\"result\":\"setting_failed\",\"reason\":null,\"exit_status\":5}");
}

// With --all one object per adapter, by serial number: one checked, one
// refused before it was opened.
TEST_F(LineAccountTest, CheckOfEveryAdapterAsJsonIsOneObjectEach) {
    Pty silent, locked;
    // The serial order is again the reverse of the port order, so A1 on ttyUSB1 must come first
    // and, being silent, set the status to 5 although the locked port would give 4.
    AddUsbPort("ttyUSB1", "FT232R USB UART", "6001", "A1", silent.SlavePath);
    AddUsbPort("ttyUSB0", "FT232R USB UART", "6001", "B2", locked.SlavePath);
    const int lock = HoldPortLock(locked.SlavePath);
    Findings.clear();
    AdapterCheck check = {nullptr, false, ScenarioId::Echoing, true};
    check.Json = true;
    EXPECT_EQ(CheckAdapter(check, Collect), 5);
    close(lock);
    ASSERT_EQ(Findings.size(), 2u);
    // There is no by-id link in this tree, so the adapter is named by its device node.
    EXPECT_EQ(Findings[0].rfind("{\"adapter\":\"" + DevRoot + "/ttyUSB1\",", 0), 0u) << Findings[0];
    EXPECT_NE(Findings[0].find("\"opened\":true,"), std::string::npos) << Findings[0];
    EXPECT_NE(Findings[0].find(",\"result\":\"line_silent\",\"reason\":null,\"exit_status\":5}"), std::string::npos)
        << Findings[0];
    // The tree does hold a serial and a description for this port, but they are null, as they are
    // reported from an open that did not happen. The keys are the same as for a checked adapter,
    // and the reason names the process holding the lock.
    EXPECT_EQ(Findings[1], "{\"adapter\":\"" + DevRoot +
                               "/ttyUSB0\",\"serial\":null,\"description\":null,\"opened\":false,\"settings\":null,"
                               "\"echo\":null,\"echo_ms\":null,\"device\":null,\"identity\":null,\"id_text\":null,"
                               "\"firmware\":null,\"image\":null,\"result\":\"port_refused\",\"reason\":\"in use by another program (process " +
                               std::to_string(getpid()) + ")\",\"exit_status\":4}");
}

// A serial number is the device's to choose, and udev names its by-id link
// after it: control bytes in either are shown as \xNN, never sent to the terminal.
TEST_F(LineAccountTest, NamesFromOutsideAreShownEscaped) {
    Pty pty;
    // Only the control bytes change: the escape byte becomes \x1B and the bell \x07, while the
    // printable "[2J" between them stays as it is.
    const std::string serial = "Q\x1b[2J\x07", shown = "Q\\x1B[2J\\x07";
    AddUsbPort("ttyUSB0", "FT232R USB UART", "6001", serial, pty.SlavePath);
    // The link on disk carries the raw bytes, since the check has to open it by its real name; the
    // escaped form is for display alone.
    const std::string byId = "usb-FTDI_FT232R_USB_UART_" + serial + "-if00-port0";
    fs::create_symlink("../../ttyUSB0", Root / "dev/serial/by-id" / byId);
    const std::string byIdShown = DevRoot + "/serial/by-id/usb-FTDI_FT232R_USB_UART_" + shown + "-if00-port0";

    EXPECT_EQ(AdapterListText(), DevRoot + "/ttyUSB0  " + byIdShown + "  serial " + shown + "  free\n");

    Findings.clear();
    EXPECT_EQ(CheckAdapter({nullptr, false, ScenarioId::Echoing, true}, Collect), 5);
    std::string all;
    for (const auto& line : Findings) all += line + "\n";
    // Searches all the output for the raw bytes, so that a line not expected below cannot let one
    // through.
    EXPECT_EQ(all.find('\x1b'), std::string::npos) << all;
    EXPECT_EQ(all.find('\x07'), std::string::npos) << all;
    EXPECT_TRUE(Found(byIdShown + ": summary: serial " + shown + ", did not prove itself")) << all;
    EXPECT_TRUE(Found(byIdShown + ": adapter: opened " + byIdShown)) << all;
}

TEST_F(LineAccountTest, CheckOfEveryAdapterWithoutAnyIsStatus6) {
    Pty other;
    AddUsbPort("ttyUSB0", "FT230X Basic UART", "6015", "X0", other.SlavePath);
    Findings.clear();
    EXPECT_EQ(CheckAdapter({nullptr, false, ScenarioId::Echoing, true}, Collect), 6);
    // With no adapter there is neither a prefix nor a closing count: the one line is the same as
    // that of a check without --all.
    ASSERT_EQ(Findings.size(), 1u);
    EXPECT_EQ(Findings[0], "adapter: no \"FT232R USB UART\" adapter found among the USB serial ports");
}

}  // namespace
