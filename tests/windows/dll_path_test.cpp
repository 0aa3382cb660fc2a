// The path of the driver DLL beside the program: the program's folder kept
// whole, in the extended form once it reaches MAX_PATH, and refused only
// when it names no folder or does not fit. dll-order loads it under Wine.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>

#include "platform/windows/d2xx_dll.h"

namespace {

// A folder whose path, with "\ftd2xx.dll" (11 characters) after it, is
// `total` characters long (one long name: only the last backslash counts).
std::wstring FolderOfLength(const std::wstring& start, size_t total) {
    std::wstring folder = start;
    folder.resize(total - 11, L'x');
    return folder;
}

struct PathCase {
    const char* Name;
    std::wstring Program;  // the program's path
    std::wstring Dll;      // the DLL's path taken; empty: none
};

TEST(DllPathBeside, KeepsTheFolderWholeInTheFormThatTakesItsLength) {
    const std::wstring longest = FolderOfLength(L"C:\\line", MAX_PATH - 1);  // with the DLL: 259
    const std::wstring tooLong = FolderOfLength(L"C:\\line", MAX_PATH);      // with the DLL: 260
    const std::wstring share = FolderOfLength(L"\\\\pc\\line", MAX_PATH + 40);
    const PathCase cases[] = {
        {"short", L"C:\\Line\\zepran.exe", L"C:\\Line\\ftd2xx.dll"},
        {"another script", L"C:\\Прошивка 固件\\zepran.exe", L"C:\\Прошивка 固件\\ftd2xx.dll"},
        {"short share", L"\\\\pc\\line\\zepran.exe", L"\\\\pc\\line\\ftd2xx.dll"},
        {"one below MAX_PATH", longest + L"\\zepran.exe", longest + L"\\ftd2xx.dll"},
        {"MAX_PATH", tooLong + L"\\zepran.exe", L"\\\\?\\" + tooLong + L"\\ftd2xx.dll"},
        {"long share", share + L"\\zepran.exe", L"\\\\?\\UNC" + share.substr(1) + L"\\ftd2xx.dll"},
        {"extended already", L"\\\\?\\" + tooLong + L"\\zepran.exe", L"\\\\?\\" + tooLong + L"\\ftd2xx.dll"},
        {"no folder", L"zepran.exe", L""},
    };
    for (const PathCase& c : cases) {
        SCOPED_TRACE(c.Name);
        static wchar_t out[D2xxDll::PathRoom];
        const wchar_t* taken = DllPathBeside(c.Program.c_str(), out, D2xxDll::PathRoom);
        EXPECT_EQ(taken ? std::wstring(taken) : std::wstring(), c.Dll);
    }
}

TEST(DllPathBeside, RefusesAPathThatDoesNotFit) {
    const std::wstring program = L"C:\\Line\\zepran.exe";
    const std::wstring dll = L"C:\\Line\\ftd2xx.dll";
    wchar_t out[64];
    const uint32_t fits = uint32_t(dll.size() + 1);
    ASSERT_NE(DllPathBeside(program.c_str(), out, fits), nullptr);
    EXPECT_EQ(std::wstring(out), dll);
    std::wmemset(out, L'#', 64);
    EXPECT_EQ(DllPathBeside(program.c_str(), out, fits - 1), nullptr);
    EXPECT_EQ(out[0], L'#') << "nothing written";
}

}  // namespace
