// The driver backend on Windows: the vendor's ftd2xx.dll, loaded at run time.
#pragma once
#include "driver/driver.h"

// The DLL is looked for in the system folder first and in the program's own
// folder only when the system folder has none, never in the current folder
// or along PATH, and is bound when the
// device list is first created. While the DLL or any of its operations
// cannot be had, creating the device list fails.
const DriverBackend* D2xxDllBackend();
