// The POSIX host seam's stop request: a sleep of the worker ends with
// HostStop once another thread asks for the stop, so that a signal ends the
// update at its next wait, not after it.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "host/host.h"
#include "platform/posix/host_posix.h"

namespace {

TEST(PosixHost, AStopRequestEndsASleepWithHostStop) {
    PosixHost host;
    InstallHost(PosixHostServices(), &host);
    std::atomic<bool> sleeping{false};
    std::thread stopper([&] {
        while (!sleeping.load()) std::this_thread::yield();
        RequestHostStop(&host);
    });
    bool stopped = false;
    try {
        sleeping = true;
        HostSleep(60000);  // a minute: returning normally would be the fault
    } catch (const HostStop&) {
        stopped = true;
    }
    stopper.join();
    EXPECT_TRUE(stopped);
    EXPECT_TRUE(HostStopRequested(&host));
    // Once stopped, every later sleep ends at once the same way.
    EXPECT_THROW(HostSleep(60000), HostStop);
    InstallHost(nullptr, nullptr);
}

}  // namespace
