// The driver contract against the kernel tty backend on a pseudo-terminal,
// whose other side plays the adapter's far end.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "link/adapter.h"
#include "platform/linux/tty_backend.h"
#include "platform/linux/tty_backend_state.h"
#include "tests/contract/driver_contract.h"

namespace {

// The test keeps the master side and the driver opens the slave by its path, so what Arrive writes
// to Master reaches the port as received bytes.
struct TtyBackend : contract::Backend {
    int Master = -1;
    std::string SlavePath;
    TtyBackendState Tty;

    void Start() override {
        Master = posix_openpt(O_RDWR | O_NOCTTY);
        ASSERT_GE(Master, 0);
        ASSERT_EQ(grantpt(Master), 0);
        ASSERT_EQ(unlockpt(Master), 0);
        // Copied because ptsname returns a static buffer that a later call may overwrite.
        SlavePath = ptsname(Master);
        // Without O_NONBLOCK a full terminal buffer would hang Arrive; with it the write comes up
        // short or fails, and the assertion there reports it.
        fcntl(Master, F_SETFL, fcntl(Master, F_GETFL) | O_NONBLOCK);
        InstallTtyBackend(&Tty, SlavePath.c_str());
    }
    void Stop() override {
        CloseAllTtyPorts(&Tty);
        InstallDriver(nullptr, nullptr);
        FarEndGone();
    }
    DriverHandle Open() override {
        DriverHandle h = nullptr;
        return DrvOpenEx(AdapterDescription, OpenByDescription, &h) == DriverOk ? h : nullptr;
    }
    void Arrive(DriverHandle, const uint8_t* bytes, uint32_t count) override {
        ASSERT_EQ(write(Master, bytes, count), ssize_t(count));
    }
    void FarEndGone() override {
        if (Master >= 0) close(Master);
        // Stop calls this again after a test may have done so; -1 keeps the second call from
        // closing a descriptor number that has been reused.
        Master = -1;
    }
    void Pass(uint32_t ms) override { usleep(ms * 1000); }
};

DRIVER_CONTRACT_TESTS(TtyDriver, TtyBackend);

}  // namespace
