// The driver backend on Windows: the vendor's ftd2xx.dll, loaded at run time.
#pragma once
#include <windows.h>

#include <cstddef>
#include <cstdint>

#include "driver/driver.h"

// The binding's state: the DLL once bound and its fifteen entries, whether a
// DLL lacking one was found, the adapter chosen by its serial number and the
// DLL's own list it is looked for in, the paths the DLL beside the program is
// loaded by. Owned by the front end, which installs
// the backend with it as the context: InstallDriver(D2xxDllBackend(), &dll).
// Only the worker thread calls the operations.
struct D2xxDll {
    static constexpr int OperationCount = 15;
    static constexpr size_t SerialSize = sizeof(DeviceListNode::SerialNumber);
    // Room for more adapters than a PC's USB ports take.
    static constexpr uint32_t MaxListedAdapters = 128;

    HMODULE Dll = nullptr;
    FARPROC Entries[OperationCount] = {};
    // A DLL that lacks an operation is not loaded again and again; one that
    // is missing is looked for at every list creation, so a driver installed
    // while the program waits is taken.
    bool Incomplete = false;

    // One adapter chosen by its serial number (the text as the list node
    // holds it, NUL included), and the DLL's list, fetched whole to find it
    // in; the count is the one the DLL's last list creation gave.
    char ChosenSerial[SerialSize] = {};
    bool SerialChosen = false;
    DeviceListNode DllList[MaxListedAdapters] = {};
    uint32_t DllListCount = 0;

    // The program's path and the DLL's beside it, in wide characters: room
    // for the longest path Windows has (32,767 characters) and the prefix of
    // its extended form, so that no folder is too long to name.
    static constexpr uint32_t PathRoom = 32768 + 8;
    wchar_t ProgramPath[PathRoom] = {};
    wchar_t DllPath[PathRoom] = {};
};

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
bool ChooseAdapterBySerial(D2xxDll* dll, const char* serial);

// The path of ftd2xx.dll in the folder of the file at `modulePath`, written
// into `out` (`room` wide characters with its NUL); null when `modulePath`
// names no folder or the path does not fit. From MAX_PATH characters on it
// takes the extended form (\\?\C:\..., \\?\UNC\server\share\... for a share),
// the one in which the wide calls take a path of any length.
const wchar_t* DllPathBeside(const wchar_t* modulePath, wchar_t* out, uint32_t room);
