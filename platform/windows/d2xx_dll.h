// The driver backend on Windows: the vendor's ftd2xx.dll, loaded at run time.
#pragma once
#include "driver/driver.h"

// The DLL is looked for in the system folder first and in the program's own
// folder only when the system folder has none, never in the current folder
// or along PATH, and is bound when the
// device list is first created. While the DLL or any of its operations
// cannot be had, creating the device list fails.
const DriverBackend* D2xxDllBackend();

// One adapter per program: from now on the device list shows only the
// adapter with this serial number (1 to 15 characters, as the DLL's list
// gives them), and the open takes that adapter by its serial number whatever
// the caller asks for. An adapter that is missing, or open in another
// process, is not listed and cannot be opened, as when no adapter is
// plugged in. False, and nothing chosen, for a serial number of another
// length. Called before the worker starts.
bool ChooseAdapterBySerial(const char* serial);
