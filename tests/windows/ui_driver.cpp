// Drives zepran.exe under Wine from the outside, as a user would: starts it
// beside a test-only ftd2xx.dll (or none), checks its window, menu, keys,
// About dialog, status pane and boxes through window messages, real input,
// screen captures and the executable's own resources, answers the boxes and
// checks the exit code. One case per run:
//   ui_driver CASE ZEPRAN_EXE STANDIN_NAMED STANDIN_ORDINAL STANDIN_PARTIAL WORK_DIR SHOT_DIR
//             FULL_DISK_EXE
// (Unix paths: the DLL folders hold each a stand-in ftd2xx.dll; the last is
// zepran.exe built with a full disk under its record.)
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tests/windows/record_lines.h"
#include "tests/windows/standin/scenarios.h"
#include "tests/windows/ui_support.h"

using namespace ui;

namespace {

// ---- The executable's resources ---------------------------------------------------
std::string ResourceString(HMODULE m, UINT id) {
    // The zeroed buffer turns a missing id into an empty text, because LoadStringA then returns 0.
    // The caller's comparison fails and its message shows ''.
    char text[256] = {};
    LoadStringA(m, id, text, sizeof text);
    return text;
}

// One entry of a menu, read by position. A pop-up has a non-null Sub and no command of its own:
// GetMenuItemID gives UINT(-1) for it. A plain command has a null Sub and its command number in
// Id.
struct MenuItem {
    std::string Text;
    UINT Id;
    HMENU Sub;
};

// Reads by position because the entries of the menu bar are pop-ups and have no command to look
// them up by. A position that does not exist gives an empty Text and a null Sub, so the checks on
// those fail instead of the driver.
MenuItem ItemOf(HMENU menu, int position) {
    MenuItem item;
    char text[128] = {};
    GetMenuStringA(menu, position, text, sizeof text, MF_BYPOSITION);
    item.Text = text;
    item.Id = GetMenuItemID(menu, position);
    item.Sub = GetSubMenu(menu, position);
    return item;
}

// The pointer leads into the loaded module itself: it must not be freed, and it is valid only
// until the module's FreeLibrary.
const uint8_t* ResourceBytes(HMODULE m, LPCSTR type, UINT id, DWORD* size) {
    HRSRC r = FindResourceA(m, MAKEINTRESOURCEA(id), type);
    // A missing resource leaves *size as it was. CaseResources uses one size variable for several
    // resources, so the pointer and not the size tells whether a resource is there.
    if (!r) return nullptr;
    *size = SizeofResource(m, r);
    return static_cast<const uint8_t*>(LockResource(LoadResource(m, r)));
}

// Reading a dialog template.
struct TemplateReader {
    const uint8_t* Base;
    // Counted from Base, so that Align4 rounds relative to the start of the template.
    size_t Offset = 0;
    // Copied with memcpy because the address need not be aligned for the type after a text of odd
    // length. Each read moves Offset on, so the calls must come in the exact order of the
    // template's fields.
    uint16_t Word() { uint16_t v; std::memcpy(&v, Base + Offset, 2); Offset += 2; return v; }
    uint32_t Dword() { uint32_t v; std::memcpy(&v, Base + Offset, 4); Offset += 4; return v; }
    // Rounds up to the next multiple of four and leaves a multiple alone: 61 becomes (61 + 3) & ~3
    // = 64, and 64 stays 64.
    void Align4() { Offset = (Offset + 3) & ~size_t(3); }
    // A text or an ordinal ("#n").
    std::string TextOrOrdinal() {
        // The first word decides the form. 0xFFFF means that one ordinal word follows, so FFFF
        // 0080 gives "#128". Zero is an empty text, one word long. Anything else is the first
        // character of a text that ends at a zero word, and that zero is consumed too, so Offset
        // stands behind the field in all three forms.
        uint16_t first = Word();
        if (first == 0xFFFF) return "#" + std::to_string(Word());
        std::string s;
        while (first != 0) {
            // Keeps the low byte of the UTF-16 unit, which is exact for ASCII texts such as the
            // expected ones.
            s += char(first);
            first = Word();
        }
        return s;
    }
};

// One row of the About dialog as it must stand in the template. CaseResources compares the rows in
// the order in which the template stores its controls.
struct ExpectedControl {
    const char* Class;  // predefined class atom as "#n"
    int Id;
    // Null accepts any text that is not empty, while "" demands an empty one.
    const char* Text;
    // Compared as a whole, so a style bit too many fails just like a missing one.
    DWORD Style;
    // In dialog units, as the template stores them, not in pixels.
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

// Returns the entries by index in the order the list box holds them. CheckAboutDialog compares the
// result as a vector, so the order counts as well as the texts. A dialog without control 1000
// gives no entries.
std::vector<std::string> ListEntries(HWND dialog) {
    std::vector<std::string> entries;
    HWND list = GetDlgItem(dialog, 1000);
    if (!list) return entries;
    // Across processes only the wide form copies the text back.
    const LRESULT count = SendMessageW(list, LB_GETCOUNT, 0, 0);
    // If the count fails, LB_ERR (-1) is returned and the loop does not run at all.
    for (LRESULT i = 0; i < count; ++i) {
        wchar_t text[300] = {};
        // LB_GETTEXT is not told the size of the buffer, so the length has to be asked first. An
        // entry of 299 or more characters ends the reading; the entries before it are still
        // returned, and the count then differs from the expected one.
        if (SendMessageW(list, LB_GETTEXTLEN, WPARAM(i), 0) >= 299) break;
        SendMessageW(list, LB_GETTEXT, WPARAM(i), reinterpret_cast<LPARAM>(text));
        std::string narrow;
        // The narrowing keeps the low byte of each character, enough for the ASCII entries
        // expected here.
        for (const wchar_t* c = text; *c; ++c) narrow += char(*c);
        entries.push_back(narrow);
    }
    return entries;
}

// Works for a box of another process because the text is fetched with WM_GETTEXT, which the system
// carries across. Without such a control the result is empty, and a text of more than 2047
// characters is cut.
std::string BoxText(HWND box) {
    char text[2048] = {};
    GetDlgItemTextA(box, 0xFFFF, text, sizeof text);  // the box's text control
    return text;
}

// ---- Common steps -------------------------------------------------------------------
// A fresh folder for this case with the program (the one built, unless
// another is given) and, when given, a stand-in.
std::string PrepareAppFolder(const std::string& standinDir, const std::string& exe = P.Exe) {
    // The cases share the one folder "app" under the work folder, so whatever an earlier case left
    // there would be seen by the next one.
    const std::string app = P.Work + "/app";
    MakeDir(app);
    // Without this an earlier case's DLL would give an adapter to a case that wants none.
    DeleteFileA((Win(app) + "\\ftd2xx.dll").c_str());
    // Several cases take the mere existence of this log as proof that the driver was loaded, so an
    // old one has to go. Only the default log is removed; cases that name logs of their own delete
    // those themselves.
    DeleteFileA(Win(LogPath()).c_str());
    CHECK(CopyInto(exe, app, "zepran.exe"), "copying %s", exe.c_str());
    if (!standinDir.empty())
        CHECK(CopyInto(standinDir + "/ftd2xx.dll", app, "ftd2xx.dll"), "copying the stand-in");
    return app;
}

// Waits up to ten seconds for the end. It does not end a program that is still running; the
// callers do that with Stop afterwards, whatever the result.
void CheckExitCode(Program& p, long expected, const char* how) {
    const long code = WaitExit(p, 10000);
    CHECK(code == expected, "after %s the exit code is %ld (-1: still running), not %ld", how,
          code, expected);
}

// In screen coordinates and with the window's frame. A window that is gone gives a rectangle of
// zeros.
RECT RectOf(HWND w) {
    RECT r = {};
    GetWindowRect(w, &r);
    return r;
}

// ---- The cases ----------------------------------------------------------------------
void CaseResources() {
    // Loaded as data, the executable is only mapped: none of its code runs and its imports are not
    // resolved. The handle still serves the string, menu, accelerator and FindResource calls
    // below.
    HMODULE m = LoadLibraryExA(Win(P.Exe).c_str(), nullptr,
                               LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    CHECK(m != nullptr, "loading the resources of %s: error %lu", P.Exe.c_str(), GetLastError());
    if (!m) return;

    // The two leading spaces belong to the text. CaseWindow expects the same text as the window's
    // title.
    CHECK(ResourceString(m, 103) == "  ZEPRAN", "string 103 is '%s'", ResourceString(m, 103).c_str());
    CHECK(ResourceString(m, 109) == "ZEPRAN", "string 109 is '%s'", ResourceString(m, 109).c_str());

    // Menu and accelerator table share the number 109, and so does a string. The resource type
    // keeps them apart.
    HMENU menu = LoadMenuA(m, MAKEINTRESOURCEA(109));
    CHECK(menu != nullptr, "menu 109");
    if (menu) {
        CHECK(GetMenuItemCount(menu) == 2, "the menu bar has %d items", GetMenuItemCount(menu));
        // The texts come back with their ampersands. These mark the letters that CaseAbout types:
        // Alt+H and A for About, Alt+F and X for Exit. The commands 105 and 104 are those that
        // other cases post directly.
        struct { const char* Popup; const char* Item; UINT Id; } expected[] = {
            {"&File", "E&xit", 105},
            {"&Help", "&About ...", 104},
        };
        for (int i = 0; i < 2; ++i) {
            const MenuItem popup = ItemOf(menu, i);
            CHECK(popup.Text == expected[i].Popup, "menu %d is '%s'", i, popup.Text.c_str());
            CHECK(popup.Sub != nullptr, "menu %d is a pop-up", i);
            // Without a sub-menu there is no item to read, so the rest of this round is skipped
            // and the other pop-up is still checked.
            if (!popup.Sub) continue;
            CHECK(GetMenuItemCount(popup.Sub) == 1, "pop-up %d has %d items", i,
                  GetMenuItemCount(popup.Sub));
            const MenuItem item = ItemOf(popup.Sub, 0);
            CHECK(item.Text == expected[i].Item, "item of pop-up %d is '%s'", i, item.Text.c_str());
            CHECK(item.Id == expected[i].Id, "item '%s' has command %u", item.Text.c_str(), item.Id);
        }
        // A loaded menu that is attached to no window is not destroyed with one, so it has to be
        // destroyed here.
        DestroyMenu(menu);
    }

    HACCEL accelerators = LoadAcceleratorsA(m, MAKEINTRESOURCEA(109));
    CHECK(accelerators != nullptr, "accelerator table 109");
    if (accelerators) {
        // Room for more than the two expected entries, so that a surplus one shows in the count
        // instead of being cut off unnoticed.
        ACCEL table[8];
        const int n = CopyAcceleratorTableA(accelerators, table, 8);
        CHECK(n == 2, "the accelerator table has %d entries", n);
        const char keys[2] = {'?', '/'};
        // Bounded by both the entries copied and the expected keys. The mask 0x7F leaves out bit 7
        // of the flags, which marks the last entry of a table in its resource form and says
        // nothing about the key.
        for (int i = 0; i < n && i < 2; ++i) {
            // Alt, a character code (no FVIRTKEY), command 104.
            CHECK((table[i].fVirt & 0x7F) == FALT, "accelerator %d flags %#x", i, table[i].fVirt);
            // Both characters are on one key of a US keyboard, with and without Shift, which is
            // why the table needs two entries for the one command.
            CHECK(table[i].key == keys[i], "accelerator %d key %u", i, table[i].key);
            CHECK(table[i].cmd == 104, "accelerator %d command %u", i, table[i].cmd);
        }
    }

    DWORD size = 0;
    const uint8_t* dialog = ResourceBytes(m, RT_DIALOG, 103, &size);
    CHECK(dialog != nullptr, "dialog 103");
    if (dialog) {
        // Only Base is given; Offset starts at 0. From here to the end of the control loop each
        // read depends on those before it, so a field left out or added shifts all that follow.
        TemplateReader t{dialog};
        // The initialisers of one declaration run from left to right, each finished before the
        // next, so the reads follow the byte order. As arguments of one call they would have no
        // fixed order.
        const uint16_t version = t.Word(), signature = t.Word();
        CHECK(version == 1 && signature == 0xFFFF, "dialog 103 is an extended template");
        t.Dword();  // help id
        const DWORD exStyle = t.Dword(), style = t.Dword();
        // DS_SETFONT matters to the reading too: the font fields read further down are in a
        // template only when this bit is set.
        const DWORD expectedStyle =
            WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SETFONT | DS_FIXEDSYS;
        CHECK(exStyle == 0, "dialog extended style %#lx", exStyle);
        CHECK(style == expectedStyle, "dialog style %#lx", style);
        // The number of controls comes before the position, long before the controls themselves,
        // so it is kept for the loop.
        const uint16_t count = t.Word();
        // The casts to short restore the sign, since the reader returns unsigned words and
        // positions may be negative.
        const short x = short(t.Word()), y = short(t.Word()), cx = short(t.Word()),
                    cy = short(t.Word());
        CHECK(x == 0 && y == 0 && cx == 258 && cy == 126, "dialog at %d,%d size %dx%d", x, y, cx, cy);
        // Menu, class and caption follow one another, each a text or an ordinal. An absent menu
        // and the standard class are each a single zero word, which reads as an empty text.
        CHECK(t.TextOrOrdinal().empty(), "the dialog has no menu");
        CHECK(t.TextOrOrdinal().empty(), "the dialog has the standard class");
        const std::string caption = t.TextOrOrdinal();
        CHECK(caption == "About ZEPRAN", "dialog caption '%s'", caption.c_str());
        const uint16_t points = t.Word(), weight = t.Word();
        // These two are single bytes, for which the reader has no method. They are taken directly,
        // and Offset is then moved by 2 to reach the font's name.
        const uint8_t italic = dialog[t.Offset], charset = dialog[t.Offset + 1];
        t.Offset += 2;
        const std::string face = t.TextOrOrdinal();
        CHECK(points == 8 && weight == 0 && italic == 0 && charset == 1 && face == "MS Shell Dlg",
              "dialog font %u pt weight %u italic %u charset %u '%s'", points, weight, italic,
              charset, face.c_str());
        // The class atoms are those of the predefined controls: #128 is a button, #130 a static
        // control and #131 a list box. The "#107" in the first row is an ordinal in place of a
        // text and names the icon checked below. The third row accepts any text.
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
        // Stops at six even if the template has more controls, so that the table is not read past
        // its end; the surplus is reported by the count above.
        for (int i = 0; i < count && i < 6; ++i) {
            const ExpectedControl& e = controls[i];
            // Each control of an extended template begins at a multiple of four, while the one
            // before it ends wherever its texts end. Without this step the next fields would be
            // read two bytes early whenever padding was inserted.
            t.Align4();
            t.Dword();  // help id
            // In the extended form the extended style comes before the style.
            const DWORD cEx = t.Dword(), cStyle = t.Dword();
            const short ix = short(t.Word()), iy = short(t.Word()), icx = short(t.Word()),
                        icy = short(t.Word());
            // The extended form stores the id in 32 bits, so 0xFFFFFFFF has to become -1 to match
            // the table's id for controls that need none.
            const int id = int(int32_t(t.Dword()));
            const std::string cls = t.TextOrOrdinal(), text = t.TextOrOrdinal();
            const uint16_t extra = t.Word();  // creation data
            // Skips the creation data, whose length in bytes was just read, so that the next
            // control is found even if one carries such data.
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
        // The group begins with three words: reserved, type and count. The count is thus at byte
        // 4, low byte first: 02 00 gives 2 | 0 << 8 = 2.
        const uint16_t images = uint16_t(group[4] | group[5] << 8);
        CHECK(images == 2, "icon 107 has %u images", images);
        bool has32 = false, has16 = false;
        for (int i = 0; i < images; ++i) {
            // Behind the six bytes of the header the entries follow, 14 bytes each: the first at
            // 6, the second at 20.
            const uint8_t* e = group + 6 + 14 * i;  // width, height, colours, ..., id at 12
            const uint16_t iconId = uint16_t(e[12] | e[13] << 8);
            DWORD imageSize = 0;
            // The group holds only the directory. Each image is an RT_ICON resource of its own,
            // found through the id in its entry.
            const uint8_t* image = ResourceBytes(m, RT_ICON, iconId, &imageSize);
            CHECK(image != nullptr, "icon image %u", iconId);
            if (!image) continue;
            BITMAPINFOHEADER h;
            std::memcpy(&h, image, sizeof h);
            CHECK(h.biBitCount == 4, "icon image %dx%d has %u bits a pixel", e[0], e[1], h.biBitCount);
            // The directory entry and the bitmap header must agree on the width. The header's
            // height is left out because in an icon it counts the colour image and the mask
            // together, 64 for an icon of 32 rows. The |= lets the images come in either order.
            has32 |= e[0] == 32 && e[1] == 32 && h.biWidth == 32;
            has16 |= e[0] == 16 && e[1] == 16 && h.biWidth == 16;
        }
        CHECK(has32 && has16, "icon 107 holds 32x32 and 16x16 images");
    }

    const uint8_t* bitmap = ResourceBytes(m, RT_BITMAP, 129, &size);
    CHECK(bitmap != nullptr, "bitmap 129");
    if (bitmap) {
        BITMAPINFOHEADER h;
        // A bitmap resource starts at the info header, without the file header that a .bmp file
        // has in front. Four bits a pixel are 16 colours.
        std::memcpy(&h, bitmap, sizeof h);
        // The height may be negative, which means that the rows are stored from the top down; abs
        // accepts both directions.
        CHECK(h.biWidth == 160 && std::abs(h.biHeight) == 46 && h.biBitCount == 4,
              "bitmap 129 is %ldx%ld with %u bits a pixel", long(h.biWidth), long(h.biHeight),
              h.biBitCount);
    }
    CHECK(ResourceBytes(m, RT_VERSION, 1, &size) != nullptr, "version information");
    // From here on the pointers from ResourceBytes are no longer valid, so this stays the last
    // step.
    FreeLibrary(m);
}

// The logo at client (300, 5) in its own size, and nothing of the copy
// rectangle beyond it drawn.
void CheckLogo(HWND main, const char* when) {
    // Bitmap 129 is drawn through GDI into a canvas of its own size, and that picture is compared
    // with the window pixel by pixel. The 4-bit pixels of the resource thus need no decoding here.
    // The left part of the client area, up to x = 299, belongs to the pane and is not looked at.
    HMODULE m = LoadLibraryExA(Win(P.Exe).c_str(), nullptr,
                               LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    HBITMAP logo = m ? LoadBitmapA(m, MAKEINTRESOURCEA(129)) : nullptr;
    CHECK(logo != nullptr, "bitmap 129 loads");
    if (!logo) return;
    Canvas expected(160, 46);
    HDC source = CreateCompatibleDC(expected.Dc);
    HGDIOBJ old = SelectObject(source, logo);
    BitBlt(expected.Dc, 0, 0, 160, 46, source, 0, 0, SRCCOPY);
    // The bitmap must be out of the device context before it is deleted, since GDI does not delete
    // a selected one.
    SelectObject(source, old);
    DeleteDC(source);
    DeleteObject(logo);
    // The module can go already: the pixels have been copied into the canvas.
    FreeLibrary(m);
    const Picture want = expected.Take();
    const Picture shot = CaptureClient(main);
    int wrong = 0, drawnBeyond = 0;
    for (int y = 0; y < 46; ++y)
        for (int x = 0; x < 160; ++x)
            if (shot.At(300 + x, 5 + y) != want.At(x, y)) ++wrong;
    // Asked for on each call, so the check follows the colour setting of the system it runs on
    // instead of a fixed value.
    const uint32_t background = WindowColour();
    for (int y = 0; y < shot.Height; ++y)
        for (int x = 300; x < shot.Width; ++x) {
            // The logo covers x from 300 to 459 and y from 5 to 50, because 300 + 160 = 460 and 5
            // + 46 = 51. The loop runs to the edges of the captured picture, so after a resize the
            // newly gained area is checked as well.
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
    // The outer size, frame and menu included. The client area is smaller.
    CHECK(r.right - r.left == 500 && r.bottom - r.top == 250, "outer size %ldx%ld",
          r.right - r.left, r.bottom - r.top);
    CHECK(GetMenu(p.Main) != nullptr, "the window has its class menu");

    // The worker's first report, drawn in the pane's first rows.
    CHECK(WaitForRow(p.Main, 0, "USB adapter o.k.", 10000) == 0, "row 0 shows the open adapter");
    CHECK(WaitForRow(p.Main, 1, "Device searching...", 5000) == 1, "row 1 shows the search");
    // Done once the two rows are there, because these show that the window has been painted.
    CheckLogo(p.Main, "first paint");
    Screenshot("main-window");

    // Each arrow key moves the window by one pixel and keeps its size; others do nothing.
    struct { WORD Key; int Dx, Dy; } keys[] = {
        {VK_LEFT, -1, 0}, {VK_UP, 0, -1}, {VK_RIGHT, 1, 0}, {VK_DOWN, 0, 1},
        {'A', 0, 0},      {VK_HOME, 0, 0}, {VK_F5, 0, 0},   {VK_SPACE, 0, 0},
    };
    // Needed for the pressed keys, which go to the window with the focus. The posted ones reach
    // the window without it.
    CHECK(Focus(p.Main), "the main window takes the focus");
    // The first pass posts WM_KEYDOWN straight to the window, the second presses the keys as a
    // user would. Left, up, right and down cancel out, so the second pass begins where the first
    // one did.
    for (bool real : {false, true}) {
        for (const auto& k : keys) {
            // Measured anew before each key, so a wrong move fails its own check and does not
            // spoil those of the keys after it.
            const RECT before = RectOf(p.Main);
            if (real) {
                Press(k.Key);
            } else {
                PostMessageA(p.Main, WM_KEYDOWN, k.Key, 1);
                // PostMessageA returns before the window has handled the key, so the position can
                // be read only after a pause.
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
    // Larger in both directions, so that an area comes into view that was never painted before.
    SetWindowPos(p.Main, nullptr, 0, 0, 700, 320, SWP_NOMOVE | SWP_NOZORDER);
    Sleep(500);
    CheckLogo(p.Main, "after a resize");
    CHECK(WaitForRow(p.Main, 0, "USB adapter o.k.", 3000) == 0, "row 0 redrawn after the resize");
    SetWindowPos(p.Main, nullptr, 0, 0, 500, 250, SWP_NOMOVE | SWP_NOZORDER);

    // Alt+F4 closes the window like Exit.
    CHECK(Focus(p.Main), "the main window takes the focus again");
    // The order is that of a hand on the keyboard: Alt has to be down when F4 goes down and may
    // come up only after it, or the program would get a plain F4.
    Keys({{VK_MENU, true}, {VK_F4, true}, {VK_F4, false}, {VK_MENU, false}});
    CheckExitCode(p, 0, "Alt+F4");
    Stop(p);
}

// Checks the open About dialog, then closes it the given way.
void CheckAboutDialog(Program& p, const char* openedBy, const char* closeBy, bool shot) {
    // The class #32770 is shared by dialogs and message boxes, so the title is needed to tell them
    // apart. closeBy is one of "OK", "Escape" and "Enter"; any other text means the close box. On
    // return the dialog should be gone, so that the caller can open the next one.
    HWND dialog = WaitForWindow(p, "#32770", "About ZEPRAN", 5000);
    CHECK(dialog != nullptr, "the About dialog opened by %s", openedBy);
    if (!dialog) return;
    CHECK(GetWindow(dialog, GW_OWNER) == p.Main, "the About dialog is owned by the main window");
    const std::vector<std::string>& expected = ShippedAboutEntries;
    const std::vector<std::string> entries = ListEntries(dialog);
    // Vector equality: the same entries, in the same order and number. The loop below then lists
    // what was found, since the message here gives only the two counts.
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
        // Half-way across and eight pixels below the top edge of the list, which lies in its first
        // row; hence index 0 is expected below.
        ClickAt((list.left + list.right) / 2, list.top + 8);
        // The same handle, and not just a dialog with that title, shows that the dialog stayed
        // open and was not closed and opened again.
        CHECK(FindWindowOf(p, "#32770", "About ZEPRAN") == dialog, "a click into the list closed the dialog");
        CHECK(SendMessageW(GetDlgItem(dialog, 1000), LB_GETCURSEL, 0, 0) == 0,
              "the click selected the first entry");
        Focus(dialog);
        Press(VK_ESCAPE);
    } else if (std::strcmp(closeBy, "Enter") == 0) {
        CHECK(Focus(dialog), "the About dialog takes the focus");
        Press(VK_RETURN);
    } else {  // the close box
        // SC_CLOSE is the system command that a click on the close box produces.
        PostMessageA(dialog, WM_SYSCOMMAND, SC_CLOSE, 0);
    }
    CHECK(WaitGone(p, "#32770", "About ZEPRAN", 5000), "%s closes the About dialog", closeBy);
}

// Opens the About dialog in each way the program offers and closes it in a different way nearly
// each time. The dialog must be gone before the next step, which gives the focus back to the main
// window for the real key presses.
void CaseAbout() {
    const std::string app = PrepareAppFolder(P.StandinNamed);
    Program p;
    if (!Start(p, app, app, standin::Idle)) return Stop(p);

    // Posted and not sent: the command runs the dialog's modal loop, and a sent message would
    // return only when the dialog closed, with the driver stuck until then.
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
    // Alt+H opens the Help pop-up through the H marked in "&Help", and the plain A then chooses
    // "&About ...".
    PressWithAlt('H', false);
    Press('A');
    CheckAboutDialog(p, "the Help menu", "OK", false);

    // Other keys with Alt open nothing.
    CHECK(Focus(p.Main), "the main window takes the focus");
    // The A is marked only inside the Help pop-up and not in the menu bar, and no accelerator uses
    // it.
    PressWithAlt('A', false);
    // That nothing opens can only be judged after giving a dialog some time to appear.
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
    // Returns the box still open, for the caller to answer, or null if it does not come within 90
    // seconds. Callers have to test for null before they click or press anything.
    HWND box = WaitForWindow(p, "#32770", "Update done o.k.", 90000);
    CHECK(box != nullptr, "the box 'Update done o.k.' appeared");
    if (!box) return nullptr;
    // The log runs on over both updates of a case, so the counts are compared and not tested for
    // 1. At the first question one unplugging must stand against one commit, at the second two
    // against two.
    const std::vector<LogEntry> log = ReadLog();
    CHECK(CountEvents(log, standin::Unplugged) >= CountEvents(log, standin::Committed),
          "the question came before the device was unplugged");
    CHECK(BoxText(box) == "Update another device?", "question text '%s'", BoxText(box).c_str());
    CHECK(GetWindow(box, GW_OWNER) == p.Main, "the question is owned by the main window");
    CHECK(GetDlgItem(box, IDYES) && GetDlgItem(box, IDNO), "the question has Yes and No");
    // The Yes and No buttons were looked for above; this one rules out a box that offers more
    // answers than these.
    CHECK(!GetDlgItem(box, IDOK) && !GetDlgItem(box, IDCANCEL), "the question has only Yes and No");
    // No is the default button: it carries the default style (and Enter
    // answers with it, see the callers).
    const LONG yes = GetWindowLongA(GetDlgItem(box, IDYES), GWL_STYLE) & BS_TYPEMASK;
    // BS_TYPEMASK keeps only the kind of button. Other bits of the style, such as WS_TABSTOP,
    // would otherwise break the comparison.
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
    // The returned text lives until the end of the full expression, so name(...).c_str() is valid
    // for the call it is passed to but must not be stored.
    auto name = [&](const char* what) { return std::string(prefix) + what; };

    CHECK(WaitForEvent(standin::Staged, 1, 60000, 10), "ten records arrived at the device");
    Screenshot(name("programming").c_str());
    CHECK(WaitForEvent(standin::Committed, 1, 60000), "the device committed the image");
    // The pane asks for the unplug while the device is still there.
    const int row = WaitForRow(p.Main, -1, "Disconnect device please.", 2000);
    // The log is read after the row was seen, so no unplugging in it proves that the pane asked
    // for it first.
    CHECK(CountEvents(ReadLog(), standin::Unplugged) == 0,
          "the device was unplugged before the pane was seen");
    // At least 2, because the two lines above it are checked next; with row 1 the second of them
    // would be row -1.
    CHECK(row >= 2, "the pane shows 'Disconnect device please.' (row %d)", row);
    if (row >= 2) {
        // Both rows are compared in one capture, so they are known to have been visible together.
        const Picture shot = CaptureClient(p.Main);
        CHECK(RowMatches(shot, row - 1, "Update done o.k."), "'Update done o.k.' above it");
        CHECK(RowMatches(shot, row - 2, ""), "an empty line above that");
    }
    Screenshot(name("disconnect").c_str());

    HWND box = CheckQuestion(p, name("question").c_str());
    // The box may be null when the question never came; the later steps are then skipped and Stop
    // still ends the program.
    if (box && twice) {
        // Yes: another attempt, a second whole update of a fresh device.
        SendMessageA(GetDlgItem(box, IDYES), BM_CLICK, 0, 0);
        CHECK(WaitGone(p, "#32770", "Update done o.k.", 5000), "Yes closes the question");
        CHECK(WaitForEvent(standin::Plugged, 1, 30000), "another attempt opened the adapter");
        // The count is 2 because the log still holds the commit of the first device.
        CHECK(WaitForEvent(standin::Committed, 2, 90000), "the second device was updated");
        // The old handle is dead once Yes has closed the first box, so the new box replaces it for
        // the step below.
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
    // Waits until records are reaching the device, so that the dialog opens in the middle of the
    // programming and not before it.
    CHECK(WaitForEvent(standin::Staged, 1, 60000, 2), "programming began");
    PostMessageA(p.Main, WM_COMMAND, 104, 0);
    HWND dialog = WaitForWindow(p, "#32770", "About ZEPRAN", 5000);
    CHECK(dialog != nullptr, "the About dialog opened during the update");
    // Ends up with the value of the last record in the log, read after the dialog has opened. If
    // that is 14, the wait below asks for 24, so records that arrived before the dialog do not
    // count.
    long staged = 0;
    for (const LogEntry& e : ReadLog())
        if (e.Event == standin::Staged) staged = e.Value;
    CHECK(WaitForEvent(standin::Staged, 1, 30000, staged + 10),
          "ten more records arrived while the dialog was open");
    // Checked after the ten records, so the dialog was open at both ends of the wait.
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
        // Compared to the last character, with the line ends as CR LF. Visible then makes a
        // difference in such characters readable in the message.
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
        // Looked for in any row and only after the box has closed.
        CHECK(WaitForRow(p.Main, -1, "Update error. Try again please.", 5000) >= 0,
              "the pane shows the update error");
        Screenshot("unsupported-after");
    }
    // The device stays, so the program waits; Exit ends it.
    CHECK(Running(p), "the program is still running");
    // Command 105 is the one that the File menu's Exit carries, see the menu check in
    // CaseResources.
    PostMessageA(p.Main, WM_COMMAND, 105, 0);
    CheckExitCode(p, 0, "command 105");
    Stop(p);
}

// Without a usable driver the program stays up and waits for an adapter.
void ExpectNoAdapter(Program& p, const char* why) {
    CHECK(WaitForRow(p.Main, 0, "Error USB adapter invalid", 10000) == 0,
          "%s: row 0 shows 'Error USB adapter invalid'", why);
    // Gives the program time to end or to change its report; it must have done neither when the
    // two checks after this look again.
    Sleep(1500);
    CHECK(Running(p), "%s: the program keeps waiting", why);
    CHECK(WaitForRow(p.Main, 0, "Error USB adapter invalid", 5000) == 0,
          "%s: still 'Error USB adapter invalid'", why);
}

// Begins without a DLL and adds one while the program runs. The scenario is passed at the start
// although nothing can use it yet, because nothing later in the case hands one over.
void CaseNoDll() {
    const std::string app = PrepareAppFolder("");
    Program p;
    if (!Start(p, app, app, standin::Idle)) return Stop(p);
    ExpectNoAdapter(p, "no ftd2xx.dll");
    Screenshot("no-driver");
    // A driver installed while the program waits is taken at the next try.
    CHECK(CopyInto(P.StandinNamed + "/ftd2xx.dll", app, "ftd2xx.dll"), "installing the DLL");
    // Up to ten seconds, since the program finds the DLL only at its next try.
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
    // A new process gets a copy of the environment when it is created. PATH therefore has to be
    // changed before Start and can be put back right after it, which happens before the early
    // return as well.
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
    // Exactly one although the program has kept trying for an adapter during ExpectNoAdapter: the
    // DLL is not loaded again for each try.
    CHECK(CountEvents(log, standin::Attached) == 1, "the DLL beside the program was loaded %d times, not once",
          CountEvents(log, standin::Attached));
    // Making the device list is an operation of the DLL, so none in the log shows that the
    // incomplete DLL was not put to use.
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
    // The position of the open in the log bounds the counts below: only events before it are
    // counted, so later fetches cannot change the result.
    const size_t open = FirstEvent(log, standin::Opened);
    const int fetches = CountEvents(log, standin::ListFetched, open);
    const int creations = CountEvents(log, standin::ListCreated, open);
    // The zero answers and then the one that carries an id: three zero answers, for example, would
    // need four fetches. Fewer would mean that a zero id was accepted, more that a good one was
    // not.
    CHECK(fetches == int(standin::ZeroIdFetches) + 1, "%d list fetches before the open, not %u",
          fetches, standin::ZeroIdFetches + 1);
    CHECK(creations == int(standin::ZeroIdFetches) + 1, "%d list creations before the open, not %u",
          creations, standin::ZeroIdFetches + 1);
    CHECK(WaitForRow(p.Main, 0, "USB adapter o.k.", 10000) == 0, "row 0 shows the open adapter");
    PostMessageA(p.Main, WM_COMMAND, 105, 0);
    CheckExitCode(p, 0, "command 105");
    Stop(p);
}


// ---- The command line of a production line ---------------------------------------------
std::string Quoted(const std::string& s) { return "\"" + s + "\""; }

std::string ComputerName() {
    char name[MAX_COMPUTERNAME_LENGTH + 1] = {};
    // The size counts the terminating zero, and each element is one byte, so sizeof is the number
    // of characters the call may write.
    DWORD size = sizeof name;
    GetComputerNameA(name, &size);
    return name;
}

// The system's text for an error as a message quotes it: without its line
// end and its final full stop.
std::string SystemText(DWORD error) {
    char text[512] = {};
    // The inserts are ignored because no arguments are passed; a text with a placeholder such as
    // %1 could not be formatted otherwise. An unknown error leaves the text empty.
    FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error,
                   MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US), text, sizeof text, nullptr);
    std::string s = text;
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.pop_back();
    // Possible only after the line end is gone, since the stop is not the last character before
    // that: "Not found.\r\n" becomes "Not found". One stop is removed, no more.
    if (!s.empty() && s.back() == '.') s.pop_back();
    return s;
}

// Moves the window and leaves its size, its place in the stack and the focus alone. The pause lets
// the windows repaint before one of them is captured.
void Place(HWND w, int x, int y) {
    SetWindowPos(w, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    Sleep(200);
}

// The record file's lines, parsed; every line whole and an object.
std::vector<RecordFields> RecordLines(const std::string& path) {
    // Set by FileLines; it turns false when the last line has no line end, that is, when a write
    // stopped half-way.
    bool whole = true;
    const std::vector<std::string> lines = FileLines(ReadFile(path), &whole);
    CHECK(whole, "the record %s ends within a line", path.c_str());
    std::vector<RecordFields> parsed;
    for (const std::string& line : lines) {
        RecordFields f;
        CHECK(ParseRecordLine(line, &f), "not a JSON object: %s", line.c_str());
        // Added even when the line could not be parsed, so the number of results stays the number
        // of lines, which the cases check.
        parsed.push_back(f);
    }
    return parsed;
}

// Exactly 32 lower-case hexadecimal digits, 128 bits written out. Upper-case digits are refused.
bool IsRecordId(const std::string& id) {
    if (id.size() != 32) return false;
    for (char c : id)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

// The fields every line of this program has, and the ones the case expects.
void CheckLine(const RecordFields& f, const std::vector<std::pair<std::string, std::string>>& expected,
               const char* which) {
    // A missing field becomes the text "(missing)" instead of an error, so it fails the comparison
    // and shows in the message. Fields of nested objects are looked up by their dotted name, as in
    // program.name. The string "null" stands for a JSON null.
    auto field = [&](const std::string& name) {
        const auto it = f.find(name);
        return it == f.end() ? std::string("(missing)") : it->second;
    };
    CHECK(field("format") == "3", "%s: format %s", which, field("format").c_str());
    CHECK(field("kind") == "attempt", "%s: kind %s", which, field("kind").c_str());
    // The window's adapter is a real one to it: its lines are never marked simulated.
    CHECK(field("simulated") == "(missing)", "%s: simulated %s", which, field("simulated").c_str());
    CHECK(IsRecordId(field("record_id")), "%s: record_id '%s'", which, field("record_id").c_str());
    CHECK(field("host") == ComputerName(), "%s: host '%s', not '%s'", which, field("host").c_str(),
          ComputerName().c_str());
    CHECK(field("program.name") == "zepran.exe", "%s: program.name '%s'", which, field("program.name").c_str());
    CHECK(field("program.version") == "1.2", "%s: program.version '%s'", which, field("program.version").c_str());
    // Only the length is compared, so a changed catalogue does not fail the check.
    CHECK(field("catalogue").size() == 64, "%s: catalogue '%s'", which, field("catalogue").c_str());
    for (const auto& [name, value] : expected)
        CHECK(field(name) == value, "%s: %s is '%s', not '%s'", which, name.c_str(), field(name).c_str(),
              value.c_str());
}

// Two windows, one adapter each, update their own devices at the same time
// into one record; a window given a serial number no adapter has waits as
// for a missing adapter, and so does one given an adapter another window has
// open, until that window lets it go.
void CaseTwoStations() {
    // Four windows from one folder: B and A update, one waits for an adapter that does not exist
    // and one for the adapter A has open. The order of the starts is part of the test, and each
    // window writes a driver log of its own, so that its events can be told from the others'.
    const std::string app = PrepareAppFolder(P.StandinNamed);
    // Set before the first start because the windows take it over with their environment.
    SetEnvironmentVariableA(standin::AdaptersVariable, "2");
    const std::string record = P.Work + "/line.jsonl";
    // The record is added to and not begun anew, so an old file would spoil the count of two
    // lines.
    DeleteFileA(Win(record).c_str());
    const std::string recordArgument = " --record " + Quoted(Win(record));
    const std::string serialA = standin::AdapterSerials[0], serialB = standin::AdapterSerials[1];
    const std::string logA = LogPath("station-a"), logB = LogPath("station-b");
    const std::string logAbsent = LogPath("absent"), logTaken = LogPath("taken");
    for (const std::string& log : {logA, logB, logAbsent, logTaken}) DeleteFileA(Win(log).c_str());

    // B first: while it opens its adapter, A's comes before it in the
    // driver's list, free, so only a list of B's adapter alone names it.
    Program a, b, absent, taken;
    // The wait asks for an open with the value 1, the place of serial B in the list of adapters.
    // Only when this has happened may A start.
    bool started = Start(b, app, app, standin::Update,
                         {"--adapter-serial " + serialB + " --label bench-2" + recordArgument +
                              " --operator \"J. Doe\" --lot L-2026-51", logB});
    CHECK(started && WaitForEvent(standin::Opened, 1, 30000, 1, logB), "window B opened adapter B");
    // The && stops at the first window that fails to start, and the ones behind it are not
    // launched.
    started = started &&
              Start(a, app, app, standin::Update, {"--adapter-serial " + serialA + recordArgument, logA}) &&
              Start(absent, app, app, standin::Update, {"--adapter-serial ZSX99999" + recordArgument, logAbsent});
    if (!started) {
        // The fourth window is missing here because it is started only later.
        for (Program* p : {&a, &b, &absent}) Stop(*p);
        return;
    }
    // The panes compared below stay uncovered (the later windows lie on
    // top); the stations' progress shows at the left of theirs.
    Place(a.Main, 0, 0);
    // At 500 by 250 pixels, windows at y = 0 and y = 300 do not touch. The two waiting windows
    // start at x = 300 and cover the right part of the stations', leaving the first 300 pixels
    // with the progress free.
    Place(b.Main, 0, 300);
    Place(absent.Main, 300, 300);

    CHECK(WaitForEvent(standin::Opened, 1, 30000, 0, logA), "window A opened an adapter");
    const std::vector<LogEntry> openedA = ReadLog(logA);
    const size_t firstOpenA = FirstEvent(openedA, standin::Opened);
    // FirstEvent gives SIZE_MAX when there is no such event, so this is tested before the entry is
    // read, in the check and again for its message.
    CHECK(firstOpenA != SIZE_MAX && openedA[firstOpenA].Value == 0, "window A opened adapter %ld, not 0",
          firstOpenA == SIZE_MAX ? -1 : openedA[firstOpenA].Value);

    // A's adapter, asked for while A has it: waited for.
    if (Start(taken, app, app, standin::Update, {"--adapter-serial " + serialA, logTaken})) {
        Place(taken.Main, 300, 0);
        CHECK(WaitForRow(taken.Main, 0, "USB adapter connection - Failed", 10000) == 0,
              "a window given the adapter another window has open shows the failed connection");
        CHECK(WaitForRow(taken.Main, 1, "Insert USB adapter please.", 5000) == 1,
              "... and asks for the adapter");
    }

    // Waiting for both before either commit keeps the screenshot in the middle of the two updates.
    CHECK(WaitForEvent(standin::Staged, 1, 60000, 10, logA), "ten records reached A's device");
    CHECK(WaitForEvent(standin::Staged, 1, 60000, 10, logB), "ten records reached B's device");
    Screenshot("two-stations-programming");
    CHECK(WaitForEvent(standin::Committed, 1, 90000, -1, logA), "A's device committed its image");
    CHECK(WaitForEvent(standin::Committed, 1, 90000, -1, logB), "B's device committed its image");
    // At the same time: each device got records before the other committed.
    const std::vector<LogEntry> la = ReadLog(logA), lb = ReadLog(logB);
    const size_t stagedA = FirstEvent(la, standin::Staged), stagedB = FirstEvent(lb, standin::Staged);
    const size_t commitA = FirstEvent(la, standin::Committed), commitB = FirstEvent(lb, standin::Committed);
    // A missing event has already failed one of the waits above; this only keeps it from being
    // used as an index.
    if (stagedA != SIZE_MAX && stagedB != SIZE_MAX && commitA != SIZE_MAX && commitB != SIZE_MAX) {
        // Two spans overlap when each begins before the other ends. With A from 100 to 900 and B
        // from 300 to 1100, 300 < 900 and 100 < 1100 hold. If B began at 950, then 950 < 900 would
        // fail. The times of both logs must count from the same clock for this.
        CHECK(lb[stagedB].Ms < la[commitA].Ms && la[stagedA].Ms < lb[commitB].Ms,
              "the two updates did not overlap (A %lu-%lu ms, B %lu-%lu ms)", la[stagedA].Ms,
              la[commitA].Ms, lb[stagedB].Ms, lb[commitB].Ms);
    }

    for (Program* p : {&a, &b}) {
        HWND box = WaitForWindow(*p, "#32770", "Update done o.k.", 90000);
        CHECK(box != nullptr, "window %s asked for the next device", p == &a ? "A" : "B");
        if (box) SendMessageA(GetDlgItem(box, IDNO), BM_CLICK, 0, 0);
        CheckExitCode(*p, 0, "No");
    }

    // The window whose adapter is not there waited all along, and opened none.
    CHECK(Running(absent), "the window given an absent serial number is still running");
    CHECK(WaitForRow(absent.Main, 0, "USB adapter connection - Failed", 10000) == 0,
          "the window given an absent serial number shows the failed connection");
    CHECK(WaitForRow(absent.Main, 1, "Insert USB adapter please.", 5000) == 1,
          "... and asks for the adapter");
    // Read after both updates have ended, so it covers the whole time in which the other adapters
    // were opened and let go.
    CHECK(CountEvents(ReadLog(logAbsent), standin::Opened) == 0, "an adapter was opened for an absent serial number");
    Screenshot("two-stations-absent-serial");

    // Now that A is gone, its adapter is taken by the window that waited for it.
    if (taken.Main) {
        // Until now A held this adapter. The open in this window's own log shows that it kept
        // trying and needed no restart.
        CHECK(WaitForEvent(standin::Opened, 1, 20000, 0, logTaken), "A's adapter was opened once A had ended");
        const std::vector<LogEntry> lt = ReadLog(logTaken);
        const size_t open = FirstEvent(lt, standin::Opened);
        CHECK(open != SIZE_MAX && lt[open].Value == 0, "the waiting window opened adapter %ld, not 0",
              open == SIZE_MAX ? -1 : lt[open].Value);
    }
    for (Program* p : {&absent, &taken}) {
        // The fourth window may not have started, and then has no window to close.
        if (!p->Main) continue;
        PostMessageA(p->Main, WM_CLOSE, 0, 0);
        CheckExitCode(*p, 0, "the close box");
    }
    for (Program* p : {&a, &b, &absent, &taken}) Stop(*p);

    // One line per station, whole, each naming its adapter as the driver did.
    const std::vector<RecordFields> lines = RecordLines(record);
    // Two and not three, although the window with the absent serial number was given the same
    // record: without an attempt there is no line. The fourth window was given no record.
    CHECK(lines.size() == 2, "the record holds %zu lines, not 2", lines.size());
    // Which station writes first is not fixed, so each line is matched by its adapter and not by
    // its place.
    for (const RecordFields& f : lines) {
        const auto serial = f.find("adapter_serial");
        const std::string s = serial == f.end() ? "" : serial->second;
        if (s == serialA) {
            // Without a label the station is still named, by the serial number given on the
            // command line. Options not given appear as null and are not left out.
            CheckLine(f, {{"station", serialA}, {"label", "null"}, {"outcome", "0"},
                          {"device.number1", std::to_string(standin::OldDeviceNumber1)}, {"operator", "null"},
                          {"lot", "null"}, {"work_order", "null"}},
                      "A's line");
        } else if (s == serialB) {
            // The station stays the serial number even though a label is given too. The device
            // number is one higher than in A's line, so each line is shown to describe the device
            // on its own adapter.
            CheckLine(f, {{"station", serialB}, {"label", "bench-2"}, {"outcome", "0"},
                          {"device.number1", std::to_string(standin::OldDeviceNumber1 + 1)}, {"operator", "J. Doe"},
                          {"lot", "L-2026-51"}, {"work_order", "null"}},
                      "B's line");
        } else {
            CHECK(false, "a line names adapter '%s'", s.c_str());
        }
    }
    // Two lines naming the same station would each pass the checks above, so they are compared
    // with each other too. The size is tested first because it guards both indexes.
    CHECK(lines.size() == 2 && lines[0].at("adapter_serial") != lines[1].at("adapter_serial"),
          "both lines name one adapter");
}

// Closes the window in the middle of programming; the time the close took.
DWORD CloseDuringProgramming(const std::string& app, const std::string& arguments, const std::string& log) {
    // Used with and without a record, so that the two times can be compared. Returns 0 if the
    // program did not start. The arguments are passed on as they are and may be empty.
    DeleteFileA(Win(log).c_str());
    Program p;
    if (!Start(p, app, app, standin::Update, {arguments, log})) {
        Stop(p);
        return 0;
    }
    CHECK(WaitForEvent(standin::Staged, 1, 60000, 10, log), "programming is under way");
    const DWORD start = GetTickCount();
    PostMessageA(p.Main, WM_CLOSE, 0, 0);
    const long code = WaitExit(p, 10000);
    // Unsigned subtraction stays right when the tick counter wraps: from 0xFFFFFFF0 to 0x10 it
    // gives 0x20, that is 32 ms.
    const DWORD took = GetTickCount() - start;
    CHECK(code == 0, "closing the window mid-update ended the program with %ld, not 0", code);
    // Proves that the close really came in the middle; had the device committed, the time taken
    // would say nothing about an interrupted update.
    CHECK(CountEvents(ReadLog(log), standin::Committed) == 0, "the update finished before the close");
    Stop(p);
    return took;
}

// Closing the window mid-update leaves one line that says so, and takes
// hardly longer than without a record.
void CaseCloseMidUpdate() {
    const std::string app = PrepareAppFolder(P.StandinNamed);
    const std::string record = P.Work + "/closed.jsonl";
    DeleteFileA(Win(record).c_str());
    // The run without a record comes first and sets the measure for the other, so the limit
    // follows the speed of the machine.
    const DWORD plain = CloseDuringProgramming(app, "", LogPath("plain"));
    const DWORD recorded =
        CloseDuringProgramming(app, "--record " + Quoted(Win(record)) + " --label bench-1", LogPath("recorded"));
    Note("closing took %lu ms without a record, %lu ms with one", plain, recorded);
    // The allowance is a difference and not a fixed limit: if the plain close takes 150 ms, the
    // recorded one may take up to 350 ms.
    CHECK(recorded <= plain + 200, "closing with a record took %lu ms, more than 200 ms longer than %lu ms",
          recorded, plain);

    const std::vector<RecordFields> lines = RecordLines(record);
    CHECK(lines.size() == 1, "the record holds %zu lines, not 1", lines.size());
    // The checks below read the first line, so they need exactly the one.
    if (lines.size() != 1) return;
    const RecordFields& f = lines[0];
    // No serial number was given here, so the station takes the label, unlike in CaseTwoStations.
    // The adapter's serial number is in the line all the same, as the driver reported it.
    CheckLine(f, {{"station", "bench-1"}, {"label", "bench-1"}, {"adapter_serial", standin::AdapterSerials[0]},
                  {"outcome", "300"}, {"outcome_text", "the attempt was interrupted before it ended"},
                  {"cause", "null"}, {"device.number1", std::to_string(standin::OldDeviceNumber1)}},
              "the interrupted line");
    // A missing field counts as "0" and so fails the check that the percentage is above zero.
    // Below 100 it has to be because the update was cut off.
    const int percent = std::atoi(f.count("percent") ? f.at("percent").c_str() : "0");
    const int sent = std::atoi(f.count("records_sent") ? f.at("records_sent").c_str() : "0");
    CHECK(percent > 0 && percent < 100, "percent %d", percent);
    CHECK(sent >= 1, "records_sent %d", sent);
}

// A full disk under the record (faked in the record's file calls of this
// build of the program): the box, status 1, no "Update done o.k.", and the
// part of the line that was written is cut back.
void CaseRecordFullDisk() {
    const std::string app = PrepareAppFolder(P.StandinNamed, P.FullDiskExe);
    const std::string record = P.Work + "/full.jsonl";
    // A line already in the file, which has to survive the failed write byte for byte. CheckLine
    // never sees it, so its other format number does not matter.
    const std::string earlier = "{\"format\":2,\"earlier\":true}\n";
    {
        // Binary mode keeps the line end a single \n. In text mode it would become \r\n, and the
        // comparison at the end would fail.
        FILE* f = std::fopen(Win(record).c_str(), "wb");
        CHECK(f != nullptr, "writing %s", record.c_str());
        if (f) {
            std::fwrite(earlier.data(), 1, earlier.size(), f);
            std::fclose(f);
        }
    }
    Program p;
    if (!Start(p, app, app, standin::Update, {"--record " + Quoted(Win(record))})) return Stop(p);
    HWND box = WaitForWindow(p, "#32770", "Error", 90000);
    CHECK(box != nullptr, "the box 'Error' appeared");
    if (box) {
        const std::string expected =
            "The record " + Win(record) + " cannot be written: " + SystemText(ERROR_DISK_FULL);
        CHECK(BoxText(box) == expected, "the box says '%s', not '%s'", BoxText(box).c_str(), expected.c_str());
        CHECK(GetWindow(box, GW_OWNER) == p.Main, "the box is owned by the main window");
        CHECK(GetDlgItem(box, IDOK) && !GetDlgItem(box, IDYES) && !GetDlgItem(box, IDNO),
              "the box has only OK");
        // Looked for while the box is still open, when the pane holds its last state. The device
        // did take its image, but the program must not report success when the record has failed.
        CHECK(FindRow(CaptureClient(p.Main), "Update done o.k.") < 0, "the pane says 'Update done o.k.'");
        const std::vector<LogEntry> log = ReadLog();
        CHECK(CountEvents(log, standin::Committed) == 1, "the device committed its image");
        const size_t commit = FirstEvent(log, standin::Committed);
        // The first count covers the whole log, the second only what comes before the commit. The
        // first is larger exactly when there is a close behind the commit: two closes in all and
        // one before it give 2 > 1.
        CHECK(commit != SIZE_MAX && CountEvents(log, standin::Closed) > CountEvents(log, standin::Closed, commit),
              "the adapter was closed after the update");
        // Read before the box is answered, so the partial line has to be cut back by the time the
        // user is told, not only when the program ends.
        CHECK(ReadFile(record) == earlier, "the record holds '%s', not only its earlier line",
              Visible(ReadFile(record)).c_str());
        Screenshot("record-full-disk");
        SendMessageA(GetDlgItem(box, IDOK), BM_CLICK, 0, 0);
    }
    CheckExitCode(p, 1, "OK on the record's box");
    CHECK(!FindWindowOf(p, "#32770", "Update done o.k."), "the program asked for the next device");
    Stop(p);
}

// A record that cannot be opened at the start: the box before anything is
// programmed, then status 1.
void CaseRecordCannotStart() {
    // The folder no-such-folder is not created, so opening the record fails because of its path.
    // That is the error whose text is expected in the box.
    const std::string app = PrepareAppFolder(P.StandinNamed);
    const std::string record = Win(P.Work + "/no-such-folder/r.jsonl");
    Program p;
    if (!Start(p, app, app, standin::Update, {"--record " + Quoted(record)})) return Stop(p);
    HWND box = WaitForWindow(p, "#32770", "Error", 15000);
    CHECK(box != nullptr, "the box 'Error' appeared");
    if (box) {
        const std::string expected = "The record " + record + " cannot be written: " + SystemText(ERROR_PATH_NOT_FOUND);
        CHECK(BoxText(box) == expected, "the box says '%s', not '%s'", BoxText(box).c_str(), expected.c_str());
        CHECK(GetWindow(box, GW_OWNER) == p.Main, "the box is owned by the main window");
        // Checked while the box is open: the record is tried before the driver is touched, so no
        // device can have been changed by then.
        CHECK(!FileExists(LogPath()), "the driver was loaded although the record cannot be written");
        SendMessageA(GetDlgItem(box, IDOK), BM_CLICK, 0, 0);
    }
    CheckExitCode(p, 1, "OK on the record's box");
    Stop(p);
}

// --help and malformed options: a box of their own, no window, no driver.
void CaseOptionBoxes() {
    const std::string app = PrepareAppFolder(P.StandinNamed);
    // One more than the 64 characters allowed. The serial number in the table below, with 16
    // letters, is likewise one over its limit of 15.
    const std::string tooLong(65, 'x');
    // Each row is one whole command line with the box and exit status it must lead to. The second
    // row about a missing value puts another option where the name should be: that option must not
    // be taken as the name.
    struct {
        std::string Arguments;
        std::string Text;  // the box's whole text; empty: the help
        // 0 for the help that was asked for, 2 for a wrong command line. The cases on the record
        // expect 1 when the file itself fails.
        long Status;
    } cases[] = {
        {"--help", "", 0},
        {"--record", "zepran.exe: --record: needs a FILE", 2},
        {"--label --record r.jsonl", "zepran.exe: --label: needs a NAME", 2},
        {"--label " + tooLong, "zepran.exe: --label: a label is at most 64 printable ASCII characters", 2},
        {"--adapter-serial ABCDEFGHIJKLMNOP",
         "zepran.exe: --adapter-serial: a serial number is 1 to 15 printable ASCII characters", 2},
        {"--record a.jsonl --record=b.jsonl", "zepran.exe: --record: given twice", 2},
        {"--help=all", "zepran.exe: --help: takes no value", 2},
        {"--operator jd", "zepran.exe: --operator: needs --record", 2},
        {"--record r.jsonl --lot " + tooLong, "zepran.exe: --lot: a NAME is at most 64 printable ASCII characters", 2},
    };
    for (const auto& c : cases) {
        // Removed before each row, since each one ends by checking that no log was written.
        DeleteFileA(Win(LogPath()).c_str());
        Program p;
        // Launch and not Start, because the program is expected to show only a box and never its
        // main window.
        if (!Launch(p, app, app, standin::Idle, {c.Arguments})) continue;
        HWND box = WaitForWindow(p, "#32770", "zepran.exe", 15000);
        CHECK(box != nullptr, "'%s': a box 'zepran.exe' appeared", c.Arguments.c_str());
        if (box) {
            const std::string text = BoxText(box);
            // The help is searched only for the name of each option with its value, so its wording
            // may change. The error texts have to match in full.
            if (c.Text.empty()) {
                for (const char* line : {"--record FILE", "--adapter-serial SERIAL", "--label NAME", "--operator NAME",
                                         "--lot NAME", "--work-order NAME", "--help"})
                    CHECK(text.find(line) != std::string::npos, "the help does not name %s:\n%s", line,
                          Visible(text).c_str());
            } else {
                CHECK(text == c.Text, "'%s': the box says '%s', not '%s'", c.Arguments.c_str(), text.c_str(),
                      c.Text.c_str());
            }
            // Looked for by class alone, with any title, and while the box is still open.
            CHECK(!FindWindowOf(p, "ZEPRAN", nullptr), "'%s': the main window opened", c.Arguments.c_str());
            if (c.Arguments == "--help") Screenshot("help-box");
            SendMessageA(GetDlgItem(box, IDOK), BM_CLICK, 0, 0);
        }
        const long code = WaitExit(p, 10000);
        CHECK(code == c.Status, "'%s': exit code %ld, not %ld", c.Arguments.c_str(), code, c.Status);
        CHECK(!FileExists(LogPath()), "'%s': the driver was loaded", c.Arguments.c_str());
        Stop(p);
    }
}

// Any other argument (a file dropped on the icon, an option of another
// program) changes nothing: the same driver calls, in the same order, as
// without arguments, and no box.
void CaseOtherArguments() {
    // Runs the program twice, with and without foreign arguments, and compares what the driver was
    // asked to do. Each run has its own log, so the first one's calls cannot slip into the
    // second's list.
    const std::string app = PrepareAppFolder(P.StandinNamed);
    std::vector<std::string> seen[2];
    // The path holds a space and stays one argument through its quotes. The others come close to
    // real options: --record-file begins like --record, and -label has only one dash. Each must be
    // passed over and not taken for the option it resembles.
    const std::string arguments[2] = {
        "", Quoted("C:\\Users\\tech\\Desktop\\firmware update.bin") + " --verbose --record-file=x.jsonl -label"};
    for (int run = 0; run < 2; ++run) {
        const std::string log = LogPath(run == 0 ? "no-arguments" : "other-arguments");
        DeleteFileA(Win(log).c_str());
        Program p;
        if (!Start(p, app, app, standin::Idle, {arguments[run], log})) return Stop(p);
        CHECK(WaitForRow(p.Main, 0, "USB adapter o.k.", 10000) == 0, "run %d: row 0 shows the open adapter", run);
        CHECK(WaitForRow(p.Main, 1, "Device searching...", 5000) == 1, "run %d: row 1 shows the search", run);
        // Gives a box time to appear, since its absence is checked next. The title is left open
        // there, so any box would be found.
        Sleep(1000);
        CHECK(!FindWindowOf(p, "#32770", nullptr), "run %d: a box appeared", run);
        PostMessageA(p.Main, WM_CLOSE, 0, 0);
        CheckExitCode(p, 0, "the close box");
        Stop(p);
        // Read only after the program has ended, when nothing more can be added to the log.
        for (const LogEntry& e : ReadLog(log)) {
            seen[run].push_back(e.Event + " " + std::to_string(e.Value));
            // The open itself is still compared, what follows is not: the two runs do not end at
            // the same moment, so the number of later calls may differ.
            if (e.Event == standin::Opened) break;
        }
    }
    // Joined only for the message; the comparison uses the lists.
    std::string calls[2];
    for (int run = 0; run < 2; ++run)
        for (const std::string& e : seen[run]) calls[run] += e + "; ";
    // Two empty lists would be equal too, so the first must hold something for the comparison to
    // mean anything.
    CHECK(!seen[0].empty() && seen[0] == seen[1], "the driver calls up to the open differ:\n  %s\n  %s",
          calls[0].c_str(), calls[1].c_str());
}

// A name as given on the command line and the function that runs it. Run takes no arguments, so
// CasePlanted, which needs one, is wrapped in lambdas; without captures they convert to the plain
// function pointer.
struct Case {
    const char* Name;
    void (*Run)();
};
// A new case has to be entered here to be run; main looks for its first argument in this table
// only.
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
    {"two-stations", CaseTwoStations},
    {"close-mid-update", CaseCloseMidUpdate},
    {"record-full-disk", CaseRecordFullDisk},
    {"record-cannot-start", CaseRecordCannotStart},
    {"option-boxes", CaseOptionBoxes},
    {"other-arguments", CaseOtherArguments},
};

}  // namespace

// The exit status tells the caller what happened: 0 when every check of the case passed, 1 when at
// least one failed, 2 when the arguments are wrong or the case is unknown.
int main(int argc, char** argv) {
    // The program's own name and the eight arguments of the usage text.
    if (argc != 9) {
        std::fprintf(stderr,
                     "usage: ui_driver CASE ZEPRAN_EXE STANDIN_NAMED STANDIN_ORDINAL "
                     "STANDIN_PARTIAL WORK_DIR SHOT_DIR FULL_DISK_EXE\n");
        return 2;
    }
    // Filled in the order of the arguments, so the members of P and the usage text have to keep
    // the same order. It must come before a case runs: the cases take their paths from P, and the
    // default argument of PrepareAppFolder is read from it at each call.
    P = {argv[2], argv[3], argv[4], argv[5], argv[6], argv[7], argv[8]};
    MakeDir(P.Work);
    for (const Case& c : Cases) {
        if (std::strcmp(c.Name, argv[1]) != 0) continue;
        Note("case %s", c.Name);
        c.Run();
        Note("case %s: %s (%d failed checks)", c.Name, Failures ? "FAILED" : "passed", Failures);
        // Failures counts over the whole case, as a failed check does not end it by itself.
        // Returning here means that one case runs per start.
        return Failures ? 1 : 0;
    }
    std::fprintf(stderr, "ui_driver: no case '%s'\n", argv[1]);
    return 2;
}
