// Drives zepran.exe under Wine from the outside, as a user would: starts it
// beside a test-only ftd2xx.dll (or none), checks its window, menu, keys,
// About dialog, status pane and boxes through window messages, real input,
// screen captures and the executable's own resources, answers the boxes and
// checks the exit code. One case per run:
//   ui_driver CASE ZEPRAN_EXE STANDIN_NAMED STANDIN_ORDINAL STANDIN_PARTIAL WORK_DIR SHOT_DIR
// (Unix paths: the DLL folders hold each a stand-in ftd2xx.dll.)
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tests/windows/standin/scenarios.h"
#include "tests/windows/ui_support.h"

using namespace ui;

namespace {

// ---- The executable's resources ---------------------------------------------------
std::string ResourceString(HMODULE m, UINT id) {
    char text[256] = {};
    LoadStringA(m, id, text, sizeof text);
    return text;
}

struct MenuItem {
    std::string Text;
    UINT Id;
    HMENU Sub;
};

MenuItem ItemOf(HMENU menu, int position) {
    MenuItem item;
    char text[128] = {};
    GetMenuStringA(menu, position, text, sizeof text, MF_BYPOSITION);
    item.Text = text;
    item.Id = GetMenuItemID(menu, position);
    item.Sub = GetSubMenu(menu, position);
    return item;
}

const uint8_t* ResourceBytes(HMODULE m, LPCSTR type, UINT id, DWORD* size) {
    HRSRC r = FindResourceA(m, MAKEINTRESOURCEA(id), type);
    if (!r) return nullptr;
    *size = SizeofResource(m, r);
    return static_cast<const uint8_t*>(LockResource(LoadResource(m, r)));
}

// Reading a dialog template.
struct TemplateReader {
    const uint8_t* Base;
    size_t Offset = 0;
    uint16_t Word() { uint16_t v; std::memcpy(&v, Base + Offset, 2); Offset += 2; return v; }
    uint32_t Dword() { uint32_t v; std::memcpy(&v, Base + Offset, 4); Offset += 4; return v; }
    void Align4() { Offset = (Offset + 3) & ~size_t(3); }
    // A text or an ordinal ("#n").
    std::string TextOrOrdinal() {
        uint16_t first = Word();
        if (first == 0xFFFF) return "#" + std::to_string(Word());
        std::string s;
        while (first != 0) {
            s += char(first);
            first = Word();
        }
        return s;
    }
};

struct ExpectedControl {
    const char* Class;  // predefined class atom as "#n"
    int Id;
    const char* Text;
    DWORD Style;
    short X, Y, Cx, Cy;
};

// ---- What the shipped catalogue shows -------------------------------------------------
// Written out, not worked out from the catalogue: a wrong format in the
// program must not be expected wrong the same way.
const std::vector<std::string> ShippedAboutEntries = {
    "ZX-100 English ver. 02.13", "ZX-100 Deutsch ver. 02.13", "ZX-100 Francais ver. 02.13",
    "ZX-250 English ver. 02.13", "ZX-250 Deutsch ver. 02.13", "ZX-250 Francais ver. 02.13",
};

// The supported devices, broken after the first line passed 80 characters.
const std::string ShippedSupportedList =
    "ZX-100 English (H:1A01), ZX-100 Deutsch (H:1A02), ZX-100 Francais (H:1A03), ZX-250 English (H:2501),\r\n"
    "ZX-250 Deutsch (H:2502), ZX-250 Francais (H:2503)";

std::vector<std::string> ListEntries(HWND dialog) {
    std::vector<std::string> entries;
    HWND list = GetDlgItem(dialog, 1000);
    if (!list) return entries;
    // Across processes only the wide form copies the text back.
    const LRESULT count = SendMessageW(list, LB_GETCOUNT, 0, 0);
    for (LRESULT i = 0; i < count; ++i) {
        wchar_t text[300] = {};
        if (SendMessageW(list, LB_GETTEXTLEN, WPARAM(i), 0) >= 299) break;
        SendMessageW(list, LB_GETTEXT, WPARAM(i), reinterpret_cast<LPARAM>(text));
        std::string narrow;
        for (const wchar_t* c = text; *c; ++c) narrow += char(*c);
        entries.push_back(narrow);
    }
    return entries;
}

std::string BoxText(HWND box) {
    char text[2048] = {};
    GetDlgItemTextA(box, 0xFFFF, text, sizeof text);  // the box's text control
    return text;
}

// ---- Common steps -------------------------------------------------------------------
// A fresh folder for this case with the program and, when given, a stand-in.
std::string PrepareAppFolder(const std::string& standinDir) {
    const std::string app = P.Work + "/app";
    MakeDir(app);
    DeleteFileA((Win(app) + "\\ftd2xx.dll").c_str());
    DeleteFileA(Win(LogPath()).c_str());
    CHECK(CopyInto(P.Exe, app, "zepran.exe"), "copying %s", P.Exe.c_str());
    if (!standinDir.empty())
        CHECK(CopyInto(standinDir + "/ftd2xx.dll", app, "ftd2xx.dll"), "copying the stand-in");
    return app;
}

void CheckExitCode(Program& p, long expected, const char* how) {
    const long code = WaitExit(p, 10000);
    CHECK(code == expected, "after %s the exit code is %ld (-1: still running), not %ld", how,
          code, expected);
}

RECT RectOf(HWND w) {
    RECT r = {};
    GetWindowRect(w, &r);
    return r;
}

// ---- The cases ----------------------------------------------------------------------
void CaseResources() {
    HMODULE m = LoadLibraryExA(Win(P.Exe).c_str(), nullptr,
                               LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    CHECK(m != nullptr, "loading the resources of %s: error %lu", P.Exe.c_str(), GetLastError());
    if (!m) return;

    CHECK(ResourceString(m, 103) == "  ZEPRAN", "string 103 is '%s'", ResourceString(m, 103).c_str());
    CHECK(ResourceString(m, 109) == "ZEPRAN", "string 109 is '%s'", ResourceString(m, 109).c_str());

    HMENU menu = LoadMenuA(m, MAKEINTRESOURCEA(109));
    CHECK(menu != nullptr, "menu 109");
    if (menu) {
        CHECK(GetMenuItemCount(menu) == 2, "the menu bar has %d items", GetMenuItemCount(menu));
        struct { const char* Popup; const char* Item; UINT Id; } expected[] = {
            {"&File", "E&xit", 105},
            {"&Help", "&About ...", 104},
        };
        for (int i = 0; i < 2; ++i) {
            const MenuItem popup = ItemOf(menu, i);
            CHECK(popup.Text == expected[i].Popup, "menu %d is '%s'", i, popup.Text.c_str());
            CHECK(popup.Sub != nullptr, "menu %d is a pop-up", i);
            if (!popup.Sub) continue;
            CHECK(GetMenuItemCount(popup.Sub) == 1, "pop-up %d has %d items", i,
                  GetMenuItemCount(popup.Sub));
            const MenuItem item = ItemOf(popup.Sub, 0);
            CHECK(item.Text == expected[i].Item, "item of pop-up %d is '%s'", i, item.Text.c_str());
            CHECK(item.Id == expected[i].Id, "item '%s' has command %u", item.Text.c_str(), item.Id);
        }
        DestroyMenu(menu);
    }

    HACCEL accelerators = LoadAcceleratorsA(m, MAKEINTRESOURCEA(109));
    CHECK(accelerators != nullptr, "accelerator table 109");
    if (accelerators) {
        ACCEL table[8];
        const int n = CopyAcceleratorTableA(accelerators, table, 8);
        CHECK(n == 2, "the accelerator table has %d entries", n);
        const char keys[2] = {'?', '/'};
        for (int i = 0; i < n && i < 2; ++i) {
            // Alt, a character code (no FVIRTKEY), command 104.
            CHECK((table[i].fVirt & 0x7F) == FALT, "accelerator %d flags %#x", i, table[i].fVirt);
            CHECK(table[i].key == keys[i], "accelerator %d key %u", i, table[i].key);
            CHECK(table[i].cmd == 104, "accelerator %d command %u", i, table[i].cmd);
        }
    }

    DWORD size = 0;
    const uint8_t* dialog = ResourceBytes(m, RT_DIALOG, 103, &size);
    CHECK(dialog != nullptr, "dialog 103");
    if (dialog) {
        TemplateReader t{dialog};
        const uint16_t version = t.Word(), signature = t.Word();
        CHECK(version == 1 && signature == 0xFFFF, "dialog 103 is an extended template");
        t.Dword();  // help id
        const DWORD exStyle = t.Dword(), style = t.Dword();
        const DWORD expectedStyle =
            WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SETFONT | DS_FIXEDSYS;
        CHECK(exStyle == 0, "dialog extended style %#lx", exStyle);
        CHECK(style == expectedStyle, "dialog style %#lx", style);
        const uint16_t count = t.Word();
        const short x = short(t.Word()), y = short(t.Word()), cx = short(t.Word()),
                    cy = short(t.Word());
        CHECK(x == 0 && y == 0 && cx == 258 && cy == 126, "dialog at %d,%d size %dx%d", x, y, cx, cy);
        CHECK(t.TextOrOrdinal().empty(), "the dialog has no menu");
        CHECK(t.TextOrOrdinal().empty(), "the dialog has the standard class");
        const std::string caption = t.TextOrOrdinal();
        CHECK(caption == "About ZEPRAN", "dialog caption '%s'", caption.c_str());
        const uint16_t points = t.Word(), weight = t.Word();
        const uint8_t italic = dialog[t.Offset], charset = dialog[t.Offset + 1];
        t.Offset += 2;
        const std::string face = t.TextOrOrdinal();
        CHECK(points == 8 && weight == 0 && italic == 0 && charset == 1 && face == "MS Shell Dlg",
              "dialog font %u pt weight %u italic %u charset %u '%s'", points, weight, italic,
              charset, face.c_str());
        const ExpectedControl controls[6] = {
            {"#130", 2, "#107", WS_CHILD | WS_VISIBLE | SS_ICON, 14, 31, 21, 20},
            {"#130", -1, "ZEPRAN, Version 1.2",
             WS_CHILD | WS_VISIBLE | WS_GROUP | SS_LEFT | SS_NOPREFIX, 42, 31, 75, 8},
            {"#130", -1, nullptr, WS_CHILD | WS_VISIBLE | WS_GROUP | SS_LEFT, 42, 42, 77, 8},
            {"#128", 1, "OK", WS_CHILD | WS_VISIBLE | WS_GROUP | WS_TABSTOP | BS_DEFPUSHBUTTON, 34,
             90, 50, 14},
            {"#130", -1, "Firmware update:", WS_CHILD | WS_VISIBLE | WS_GROUP | SS_LEFT, 122, 7, 89,
             8},
            {"#131", 1000, "",
             WS_CHILD | WS_VISIBLE | WS_BORDER | WS_VSCROLL | WS_TABSTOP | LBS_NOTIFY | LBS_SORT |
                 LBS_NOINTEGRALHEIGHT | LBS_DISABLENOSCROLL,
             121, 18, 130, 100},
        };
        CHECK(count == 6, "the dialog has %u controls", count);
        for (int i = 0; i < count && i < 6; ++i) {
            const ExpectedControl& e = controls[i];
            t.Align4();
            t.Dword();  // help id
            const DWORD cEx = t.Dword(), cStyle = t.Dword();
            const short ix = short(t.Word()), iy = short(t.Word()), icx = short(t.Word()),
                        icy = short(t.Word());
            const int id = int(int32_t(t.Dword()));
            const std::string cls = t.TextOrOrdinal(), text = t.TextOrOrdinal();
            const uint16_t extra = t.Word();  // creation data
            t.Offset += extra;
            CHECK(cls == e.Class, "control %d class %s", i + 1, cls.c_str());
            CHECK(id == e.Id, "control %d id %d", i + 1, id);
            if (e.Text) CHECK(text == e.Text, "control %d text '%s'", i + 1, text.c_str());
            else CHECK(!text.empty(), "control %d has a text", i + 1);
            CHECK(cStyle == e.Style, "control %d style %#lx, not %#lx", i + 1, cStyle, e.Style);
            CHECK(cEx == 0, "control %d extended style %#lx", i + 1, cEx);
            CHECK(ix == e.X && iy == e.Y && icx == e.Cx && icy == e.Cy,
                  "control %d at %d,%d size %dx%d", i + 1, ix, iy, icx, icy);
        }
    }

    // Icon 107: a 32x32 and a 16x16 image of 16 colours.
    const uint8_t* group = ResourceBytes(m, RT_GROUP_ICON, 107, &size);
    CHECK(group != nullptr, "icon 107");
    if (group) {
        const uint16_t images = uint16_t(group[4] | group[5] << 8);
        CHECK(images == 2, "icon 107 has %u images", images);
        bool has32 = false, has16 = false;
        for (int i = 0; i < images; ++i) {
            const uint8_t* e = group + 6 + 14 * i;  // width, height, colours, ..., id at 12
            const uint16_t iconId = uint16_t(e[12] | e[13] << 8);
            DWORD imageSize = 0;
            const uint8_t* image = ResourceBytes(m, RT_ICON, iconId, &imageSize);
            CHECK(image != nullptr, "icon image %u", iconId);
            if (!image) continue;
            BITMAPINFOHEADER h;
            std::memcpy(&h, image, sizeof h);
            CHECK(h.biBitCount == 4, "icon image %dx%d has %u bits a pixel", e[0], e[1], h.biBitCount);
            has32 |= e[0] == 32 && e[1] == 32 && h.biWidth == 32;
            has16 |= e[0] == 16 && e[1] == 16 && h.biWidth == 16;
        }
        CHECK(has32 && has16, "icon 107 holds 32x32 and 16x16 images");
    }

    const uint8_t* bitmap = ResourceBytes(m, RT_BITMAP, 129, &size);
    CHECK(bitmap != nullptr, "bitmap 129");
    if (bitmap) {
        BITMAPINFOHEADER h;
        std::memcpy(&h, bitmap, sizeof h);
        CHECK(h.biWidth == 160 && std::abs(h.biHeight) == 46 && h.biBitCount == 4,
              "bitmap 129 is %ldx%ld with %u bits a pixel", long(h.biWidth), long(h.biHeight),
              h.biBitCount);
    }
    CHECK(ResourceBytes(m, RT_VERSION, 1, &size) != nullptr, "version information");
    FreeLibrary(m);
}

// The logo at client (300, 5) in its own size, and nothing of the copy
// rectangle beyond it drawn.
void CheckLogo(HWND main, const char* when) {
    HMODULE m = LoadLibraryExA(Win(P.Exe).c_str(), nullptr,
                               LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    HBITMAP logo = m ? LoadBitmapA(m, MAKEINTRESOURCEA(129)) : nullptr;
    CHECK(logo != nullptr, "bitmap 129 loads");
    if (!logo) return;
    Canvas expected(160, 46);
    HDC source = CreateCompatibleDC(expected.Dc);
    HGDIOBJ old = SelectObject(source, logo);
    BitBlt(expected.Dc, 0, 0, 160, 46, source, 0, 0, SRCCOPY);
    SelectObject(source, old);
    DeleteDC(source);
    DeleteObject(logo);
    FreeLibrary(m);
    const Picture want = expected.Take();
    const Picture shot = CaptureClient(main);
    int wrong = 0, drawnBeyond = 0;
    for (int y = 0; y < 46; ++y)
        for (int x = 0; x < 160; ++x)
            if (shot.At(300 + x, 5 + y) != want.At(x, y)) ++wrong;
    const uint32_t background = WindowColour();
    for (int y = 0; y < shot.Height; ++y)
        for (int x = 300; x < shot.Width; ++x) {
            const bool inLogo = x < 460 && y >= 5 && y < 51;
            if (!inLogo && shot.At(x, y) != background) ++drawnBeyond;
        }
    CHECK(wrong == 0, "%s: %d pixels of the logo at (300, 5) differ from bitmap 129", when, wrong);
    CHECK(drawnBeyond == 0, "%s: %d pixels around the logo are not the window colour", when,
          drawnBeyond);
}

void CaseWindow() {
    const std::string app = PrepareAppFolder(P.StandinNamed);
    Program p;
    if (!Start(p, app, app, standin::Idle)) return Stop(p);

    char text[256] = {};
    GetClassNameA(p.Main, text, sizeof text);
    CHECK(std::strcmp(text, "ZEPRAN") == 0, "class '%s'", text);
    GetWindowTextA(p.Main, text, sizeof text);
    CHECK(std::strcmp(text, "  ZEPRAN") == 0, "title '%s'", text);
    RECT r = RectOf(p.Main);
    CHECK(r.right - r.left == 500 && r.bottom - r.top == 250, "outer size %ldx%ld",
          r.right - r.left, r.bottom - r.top);
    CHECK(GetMenu(p.Main) != nullptr, "the window has its class menu");

    // The worker's first report, drawn in the pane's first rows.
    CHECK(WaitForRow(p.Main, 0, "USB adapter o.k.", 10000) == 0, "row 0 shows the open adapter");
    CHECK(WaitForRow(p.Main, 1, "Device searching...", 5000) == 1, "row 1 shows the search");
    CheckLogo(p.Main, "first paint");
    Screenshot("main-window");

    // Each arrow key moves the window by one pixel and keeps its size; others do nothing.
    struct { WORD Key; int Dx, Dy; } keys[] = {
        {VK_LEFT, -1, 0}, {VK_UP, 0, -1}, {VK_RIGHT, 1, 0}, {VK_DOWN, 0, 1},
        {'A', 0, 0},      {VK_HOME, 0, 0}, {VK_F5, 0, 0},   {VK_SPACE, 0, 0},
    };
    CHECK(Focus(p.Main), "the main window takes the focus");
    for (bool real : {false, true}) {
        for (const auto& k : keys) {
            const RECT before = RectOf(p.Main);
            if (real) {
                Press(k.Key);
            } else {
                PostMessageA(p.Main, WM_KEYDOWN, k.Key, 1);
                Sleep(200);
            }
            const RECT after = RectOf(p.Main);
            CHECK(after.left - before.left == k.Dx && after.top - before.top == k.Dy,
                  "%s key %#x moved the window by (%ld, %ld), not (%d, %d)",
                  real ? "pressed" : "posted", k.Key, after.left - before.left,
                  after.top - before.top, k.Dx, k.Dy);
            CHECK(after.right - after.left == 500 && after.bottom - after.top == 250,
                  "key %#x changed the size to %ldx%ld", k.Key, after.right - after.left,
                  after.bottom - after.top);
        }
    }

    // A resize repaints the whole client area: the logo stays at (300, 5).
    r = RectOf(p.Main);
    SetWindowPos(p.Main, nullptr, 0, 0, 700, 320, SWP_NOMOVE | SWP_NOZORDER);
    Sleep(500);
    CheckLogo(p.Main, "after a resize");
    CHECK(WaitForRow(p.Main, 0, "USB adapter o.k.", 3000) == 0, "row 0 redrawn after the resize");
    SetWindowPos(p.Main, nullptr, 0, 0, 500, 250, SWP_NOMOVE | SWP_NOZORDER);

    // Alt+F4 closes the window like Exit.
    CHECK(Focus(p.Main), "the main window takes the focus again");
    Keys({{VK_MENU, true}, {VK_F4, true}, {VK_F4, false}, {VK_MENU, false}});
    CheckExitCode(p, 0, "Alt+F4");
    Stop(p);
}

// Checks the open About dialog, then closes it the given way.
void CheckAboutDialog(Program& p, const char* openedBy, const char* closeBy, bool shot) {
    HWND dialog = WaitForWindow(p, "#32770", "About ZEPRAN", 5000);
    CHECK(dialog != nullptr, "the About dialog opened by %s", openedBy);
    if (!dialog) return;
    CHECK(GetWindow(dialog, GW_OWNER) == p.Main, "the About dialog is owned by the main window");
    const std::vector<std::string>& expected = ShippedAboutEntries;
    const std::vector<std::string> entries = ListEntries(dialog);
    CHECK(entries == expected, "About list opened by %s has %zu entries, %zu expected", openedBy,
          entries.size(), expected.size());
    for (size_t i = 0; i < entries.size(); ++i)
        Note("  entry %zu: %s%s", i, entries[i].c_str(),
             i < expected.size() && entries[i] == expected[i] ? "" : "   <- unexpected");
    if (shot) Screenshot("about-dialog");

    if (std::strcmp(closeBy, "OK") == 0) {
        SendMessageA(GetDlgItem(dialog, IDOK), BM_CLICK, 0, 0);
    } else if (std::strcmp(closeBy, "Escape") == 0) {
        // A click into the list selects an entry and leaves the dialog open.
        RECT list = RectOf(GetDlgItem(dialog, 1000));
        CHECK(Focus(dialog), "the About dialog takes the focus");
        ClickAt((list.left + list.right) / 2, list.top + 8);
        CHECK(FindWindowOf(p, "#32770", "About ZEPRAN") == dialog, "a click into the list closed the dialog");
        CHECK(SendMessageW(GetDlgItem(dialog, 1000), LB_GETCURSEL, 0, 0) == 0,
              "the click selected the first entry");
        Focus(dialog);
        Press(VK_ESCAPE);
    } else if (std::strcmp(closeBy, "Enter") == 0) {
        CHECK(Focus(dialog), "the About dialog takes the focus");
        Press(VK_RETURN);
    } else {  // the close box
        PostMessageA(dialog, WM_SYSCOMMAND, SC_CLOSE, 0);
    }
    CHECK(WaitGone(p, "#32770", "About ZEPRAN", 5000), "%s closes the About dialog", closeBy);
}

void CaseAbout() {
    const std::string app = PrepareAppFolder(P.StandinNamed);
    Program p;
    if (!Start(p, app, app, standin::Idle)) return Stop(p);

    PostMessageA(p.Main, WM_COMMAND, 104, 0);
    CheckAboutDialog(p, "command 104", "OK", true);

    CHECK(Focus(p.Main), "the main window takes the focus");
    PressWithAlt(VK_OEM_2, true);  // Alt+? on a US keyboard
    CheckAboutDialog(p, "Alt+?", "Escape", false);

    CHECK(Focus(p.Main), "the main window takes the focus");
    PressWithAlt(VK_OEM_2, false);  // Alt+/
    CheckAboutDialog(p, "Alt+/", "Enter", false);

    PostMessageA(p.Main, WM_COMMAND, 104, 0);
    CheckAboutDialog(p, "command 104 again", "close box", false);

    // The menu bar by keyboard: Help, About.
    CHECK(Focus(p.Main), "the main window takes the focus");
    PressWithAlt('H', false);
    Press('A');
    CheckAboutDialog(p, "the Help menu", "OK", false);

    // Other keys with Alt open nothing.
    CHECK(Focus(p.Main), "the main window takes the focus");
    PressWithAlt('A', false);
    Sleep(300);
    CHECK(!FindWindowOf(p, "#32770", "About ZEPRAN"), "Alt+A opened the About dialog");

    // File, Exit ends the program.
    CHECK(Focus(p.Main), "the main window takes the focus");
    PressWithAlt('F', false);
    Press('X');
    CheckExitCode(p, 0, "File, Exit");
    Stop(p);
}

// The question after a finished update; checks it and returns it.
HWND CheckQuestion(Program& p, const char* shot) {
    HWND box = WaitForWindow(p, "#32770", "Update done o.k.", 90000);
    CHECK(box != nullptr, "the box 'Update done o.k.' appeared");
    if (!box) return nullptr;
    const std::vector<LogEntry> log = ReadLog();
    CHECK(CountEvents(log, standin::Unplugged) >= CountEvents(log, standin::Committed),
          "the question came before the device was unplugged");
    CHECK(BoxText(box) == "Update another device?", "question text '%s'", BoxText(box).c_str());
    CHECK(GetWindow(box, GW_OWNER) == p.Main, "the question is owned by the main window");
    CHECK(GetDlgItem(box, IDYES) && GetDlgItem(box, IDNO), "the question has Yes and No");
    CHECK(!GetDlgItem(box, IDOK) && !GetDlgItem(box, IDCANCEL), "the question has only Yes and No");
    // No is the default button: it carries the default style (and Enter
    // answers with it, see the callers).
    const LONG yes = GetWindowLongA(GetDlgItem(box, IDYES), GWL_STYLE) & BS_TYPEMASK;
    const LONG no = GetWindowLongA(GetDlgItem(box, IDNO), GWL_STYLE) & BS_TYPEMASK;
    CHECK(no == BS_DEFPUSHBUTTON && yes == BS_PUSHBUTTON, "button styles: Yes %#lx, No %#lx", yes,
          no);
    Screenshot(shot);
    return box;
}

void RunUpdate(const std::string& standinDir, bool twice, const char* prefix) {
    const std::string app = PrepareAppFolder(standinDir);
    Program p;
    if (!Start(p, app, app, standin::Update)) return Stop(p);
    auto name = [&](const char* what) { return std::string(prefix) + what; };

    CHECK(WaitForEvent(standin::Staged, 1, 60000, 10), "ten records arrived at the device");
    Screenshot(name("programming").c_str());
    CHECK(WaitForEvent(standin::Committed, 1, 60000), "the device committed the image");
    // The pane asks for the unplug while the device is still there.
    const int row = WaitForRow(p.Main, -1, "Disconnect device please.", 2000);
    CHECK(CountEvents(ReadLog(), standin::Unplugged) == 0,
          "the device was unplugged before the pane was seen");
    CHECK(row >= 2, "the pane shows 'Disconnect device please.' (row %d)", row);
    if (row >= 2) {
        const Picture shot = CaptureClient(p.Main);
        CHECK(RowMatches(shot, row - 1, "Update done o.k."), "'Update done o.k.' above it");
        CHECK(RowMatches(shot, row - 2, ""), "an empty line above that");
    }
    Screenshot(name("disconnect").c_str());

    HWND box = CheckQuestion(p, name("question").c_str());
    if (box && twice) {
        // Yes: another attempt, a second whole update of a fresh device.
        SendMessageA(GetDlgItem(box, IDYES), BM_CLICK, 0, 0);
        CHECK(WaitGone(p, "#32770", "Update done o.k.", 5000), "Yes closes the question");
        CHECK(WaitForEvent(standin::Plugged, 1, 30000), "another attempt opened the adapter");
        CHECK(WaitForEvent(standin::Committed, 2, 90000), "the second device was updated");
        box = CheckQuestion(p, name("question-again").c_str());
    }
    if (box) {
        // Enter takes the default answer, No: the program ends.
        CHECK(Focus(box), "the question takes the focus");
        Press(VK_RETURN);
        CheckExitCode(p, 0, "Enter on the question");
    }
    Stop(p);
}

void CaseUpdate() { RunUpdate(P.StandinNamed, true, "update-"); }

// The About dialog's modal loop leaves the worker going: records keep
// arriving while the dialog is open.
void CaseAboutDuringUpdate() {
    const std::string app = PrepareAppFolder(P.StandinNamed);
    Program p;
    if (!Start(p, app, app, standin::Update)) return Stop(p);
    CHECK(WaitForEvent(standin::Staged, 1, 60000, 2), "programming began");
    PostMessageA(p.Main, WM_COMMAND, 104, 0);
    HWND dialog = WaitForWindow(p, "#32770", "About ZEPRAN", 5000);
    CHECK(dialog != nullptr, "the About dialog opened during the update");
    long staged = 0;
    for (const LogEntry& e : ReadLog())
        if (e.Event == standin::Staged) staged = e.Value;
    CHECK(WaitForEvent(standin::Staged, 1, 30000, staged + 10),
          "ten more records arrived while the dialog was open");
    CHECK(FindWindowOf(p, "#32770", "About ZEPRAN") == dialog, "the dialog stayed open");
    Screenshot("about-during-update");
    if (dialog) SendMessageA(GetDlgItem(dialog, IDOK), BM_CLICK, 0, 0);
    CHECK(WaitGone(p, "#32770", "About ZEPRAN", 5000), "OK closes the About dialog");
    HWND box = WaitForWindow(p, "#32770", "Update done o.k.", 90000);
    CHECK(box != nullptr, "the update finished");
    if (box) SendMessageA(GetDlgItem(box, IDNO), BM_CLICK, 0, 0);
    CheckExitCode(p, 0, "No");
    Stop(p);
}
void CaseUpdateByOrdinal() { RunUpdate(P.StandinOrdinal, false, "update-by-ordinal-"); }

void CaseUnsupported() {
    const std::string app = PrepareAppFolder(P.StandinNamed);
    Program p;
    if (!Start(p, app, app, standin::Unsupported)) return Stop(p);

    HWND box = WaitForWindow(p, "#32770", "Unsupported device", 60000);
    CHECK(box != nullptr, "the box 'Unsupported device' appeared");
    if (box) {
        char identity[64];
        std::snprintf(identity, sizeof identity, "(%05u:%05u) H:%04X B:%04X S:%04X",
                      standin::UnsupportedNumber1, standin::UnsupportedNumber2,
                      standin::UnsupportedHardwareId, standin::UnsupportedBootloaderId,
                      standin::UnsupportedSoftwareVersion);
        const std::string expected = std::string("Firmware for your device is not included.\r\n") +
                                     "Your device: " + identity + "\r\n\r\nSupported devices:\r\n" +
                                     ShippedSupportedList;
        const std::string text = BoxText(box);
        CHECK(text == expected, "the box says\n  '%s'\nnot\n  '%s'", Visible(text).c_str(),
              Visible(expected).c_str());
        CHECK(GetWindow(box, GW_OWNER) == p.Main, "the box is owned by the main window");
        CHECK(GetDlgItem(box, IDOK) && !GetDlgItem(box, IDYES) && !GetDlgItem(box, IDNO),
              "the box has only OK");
        Screenshot("unsupported-device");
        SendMessageA(GetDlgItem(box, IDOK), BM_CLICK, 0, 0);
        CHECK(WaitGone(p, "#32770", "Unsupported device", 5000), "OK closes the box");
        CHECK(WaitForRow(p.Main, -1, "Update error. Try again please.", 5000) >= 0,
              "the pane shows the update error");
        Screenshot("unsupported-after");
    }
    // The device stays, so the program waits; Exit ends it.
    CHECK(Running(p), "the program is still running");
    PostMessageA(p.Main, WM_COMMAND, 105, 0);
    CheckExitCode(p, 0, "command 105");
    Stop(p);
}

// Without a usable driver the program stays up and waits for an adapter.
void ExpectNoAdapter(Program& p, const char* why) {
    CHECK(WaitForRow(p.Main, 0, "Error USB adapter invalid", 10000) == 0,
          "%s: row 0 shows 'Error USB adapter invalid'", why);
    Sleep(1500);
    CHECK(Running(p), "%s: the program keeps waiting", why);
    CHECK(WaitForRow(p.Main, 0, "Error USB adapter invalid", 5000) == 0,
          "%s: still 'Error USB adapter invalid'", why);
}

void CaseNoDll() {
    const std::string app = PrepareAppFolder("");
    Program p;
    if (!Start(p, app, app, standin::Idle)) return Stop(p);
    ExpectNoAdapter(p, "no ftd2xx.dll");
    Screenshot("no-driver");
    // A driver installed while the program waits is taken at the next try.
    CHECK(CopyInto(P.StandinNamed + "/ftd2xx.dll", app, "ftd2xx.dll"), "installing the DLL");
    CHECK(WaitForRow(p.Main, 0, "USB adapter o.k.", 10000) == 0,
          "the adapter is found once the DLL is there");
    // The close box ends the program like Exit.
    PostMessageA(p.Main, WM_CLOSE, 0, 0);
    CheckExitCode(p, 0, "the close box");
    Stop(p);
}

// A DLL in the current folder or along PATH is never loaded.
void CasePlanted(bool inPath) {
    const std::string app = PrepareAppFolder("");
    const std::string planted = P.Work + "/planted";
    MakeDir(planted);
    CHECK(CopyInto(P.StandinNamed + "/ftd2xx.dll", planted, "ftd2xx.dll"), "planting the DLL");
    char path[8192] = {};
    GetEnvironmentVariableA("PATH", path, sizeof path);
    const std::string original = path;
    if (inPath) SetEnvironmentVariableA("PATH", (Win(planted) + ";" + original).c_str());
    Program p;
    const bool started = Start(p, app, inPath ? app : planted, standin::Update);
    SetEnvironmentVariableA("PATH", original.c_str());
    if (!started) return Stop(p);
    ExpectNoAdapter(p, inPath ? "DLL along PATH" : "DLL in the current folder");
    CHECK(!FileExists(LogPath()), "the planted DLL was loaded");
    PostMessageA(p.Main, WM_COMMAND, 105, 0);
    CheckExitCode(p, 0, "command 105");
    Stop(p);
}

// A DLL that lacks one operation is loaded but not used.
void CaseMissingExport() {
    const std::string app = PrepareAppFolder(P.StandinPartial);
    Program p;
    if (!Start(p, app, app, standin::Update)) return Stop(p);
    ExpectNoAdapter(p, "FT_SetChars missing");
    const std::vector<LogEntry> log = ReadLog();
    CHECK(CountEvents(log, standin::Attached) == 1, "the DLL beside the program was loaded %d times, not once",
          CountEvents(log, standin::Attached));
    CHECK(CountEvents(log, standin::ListCreated) == 0, "an operation of the incomplete DLL was called");
    PostMessageA(p.Main, WM_COMMAND, 105, 0);
    CheckExitCode(p, 0, "command 105");
    Stop(p);
}

// The device-ID word is the node's third word: while it reads zero, the list
// is made and fetched again, with every other word of the node non-zero.
void CaseDeviceIdWord() {
    const std::string app = PrepareAppFolder(P.StandinNamed);
    Program p;
    if (!Start(p, app, app, standin::ZeroDeviceId)) return Stop(p);
    CHECK(WaitForEvent(standin::Opened, 1, 60000), "the adapter was opened");
    const std::vector<LogEntry> log = ReadLog();
    const size_t open = FirstEvent(log, standin::Opened);
    const int fetches = CountEvents(log, standin::ListFetched, open);
    const int creations = CountEvents(log, standin::ListCreated, open);
    CHECK(fetches == int(standin::ZeroIdFetches) + 1, "%d list fetches before the open, not %u",
          fetches, standin::ZeroIdFetches + 1);
    CHECK(creations == int(standin::ZeroIdFetches) + 1, "%d list creations before the open, not %u",
          creations, standin::ZeroIdFetches + 1);
    CHECK(WaitForRow(p.Main, 0, "USB adapter o.k.", 10000) == 0, "row 0 shows the open adapter");
    PostMessageA(p.Main, WM_COMMAND, 105, 0);
    CheckExitCode(p, 0, "command 105");
    Stop(p);
}

struct Case {
    const char* Name;
    void (*Run)();
};
const Case Cases[] = {
    {"resources", CaseResources},
    {"window", CaseWindow},
    {"about", CaseAbout},
    {"update", CaseUpdate},
    {"about-during-update", CaseAboutDuringUpdate},
    {"update-by-ordinal", CaseUpdateByOrdinal},
    {"unsupported", CaseUnsupported},
    {"no-dll", CaseNoDll},
    {"dll-in-current-folder", [] { CasePlanted(false); }},
    {"dll-along-path", [] { CasePlanted(true); }},
    {"dll-missing-export", CaseMissingExport},
    {"device-id-word", CaseDeviceIdWord},
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 8) {
        std::fprintf(stderr,
                     "usage: ui_driver CASE ZEPRAN_EXE STANDIN_NAMED STANDIN_ORDINAL "
                     "STANDIN_PARTIAL WORK_DIR SHOT_DIR\n");
        return 2;
    }
    P = {argv[2], argv[3], argv[4], argv[5], argv[6], argv[7]};
    MakeDir(P.Work);
    for (const Case& c : Cases) {
        if (std::strcmp(c.Name, argv[1]) != 0) continue;
        Note("case %s", c.Name);
        c.Run();
        Note("case %s: %s (%d failed checks)", c.Name, Failures ? "FAILED" : "passed", Failures);
        return Failures ? 1 : 0;
    }
    std::fprintf(stderr, "ui_driver: no case '%s'\n", argv[1]);
    return 2;
}
