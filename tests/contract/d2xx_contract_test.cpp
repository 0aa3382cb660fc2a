// The driver contract against the binding of the vendor's DLL, with the
// stand-in ftd2xx.dll (the simulator on the real clock) beside the test.
#include <windows.h>

#include "link/adapter.h"
#include "platform/windows/d2xx_dll.h"
#include "tests/contract/driver_contract.h"

namespace {

using StandinHook = void(WINAPI*)();

// The binding's state, bound once for the whole suite as the program binds it once.
D2xxDll Dll;

// The stand-in's own exports for this suite, beside the driver's.
StandinHook Hook(const char* name) {
    HMODULE dll = GetModuleHandleA("ftd2xx.dll");
    return dll ? reinterpret_cast<StandinHook>(reinterpret_cast<void*>(GetProcAddress(dll, name))) : nullptr;
}

struct DllBackend : contract::Backend {
    void Start() override {
        InstallDriver(D2xxDllBackend(), &Dll);
        uint32_t count = 0;
        // Binds the DLL; until then every operation fails anyway.
        ASSERT_EQ(DrvCreateDeviceList(&count), DriverOk);
        ASSERT_NE(Hook("StandinReset"), nullptr);
        Hook("StandinReset")();
    }
    void Stop() override {
        if (StandinHook reset = Hook("StandinReset")) reset();
        InstallDriver(nullptr, nullptr);
    }
    DriverHandle Open() override {
        DriverHandle h = nullptr;
        return DrvOpenEx(AdapterDescription, OpenByDescription, &h) == DriverOk ? h : nullptr;
    }
    // The simulated line echoes: what is sent comes back.
    void Arrive(DriverHandle h, const uint8_t* bytes, uint32_t count) override {
        uint32_t written = 0;
        ASSERT_EQ(DrvWrite(h, bytes, count, &written), DriverOk);
    }
    void FarEndGone() override {
        StandinHook pull = Hook("StandinPullAdapter");
        ASSERT_NE(pull, nullptr);
        pull();
    }
    void Pass(uint32_t ms) override { Sleep(ms); }
};

DRIVER_CONTRACT_TESTS(D2xxDll, DllBackend);

}  // namespace
