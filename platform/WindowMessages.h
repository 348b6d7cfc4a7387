// Window message numbers, key codes and the parameter packing of Windows. The
// window code and the sprites speak in them, so both backends of the platform
// window (platform/Window.h) produce exactly these.
#pragma once

#include <cstdint>

namespace plat {

// --- Messages ----------------------------------------------------------------
constexpr uint32_t WM_NULL = 0x0000;
constexpr uint32_t WM_CREATE = 0x0001;         // sent by CWindow::Create; -1 fails the creation
constexpr uint32_t WM_DESTROY = 0x0002;        // sent by CWindow::DestroyWindow
constexpr uint32_t WM_SIZE = 0x0005;           // wparam SIZE_*, lparam MakeLParam(cx, cy) in device pixels
constexpr uint32_t WM_ACTIVATE = 0x0006;       // wparam WA_*
constexpr uint32_t WM_PAINT = 0x000F;          // show the window's face again (minimised, exposed); default: the screen buffer
constexpr uint32_t WM_CLOSE = 0x0010;          // the user asked to close; default: DestroyWindow
constexpr uint32_t WM_QUIT = 0x0012;
constexpr uint32_t WM_SETCURSOR = 0x0020;      // before a mouse move or press inside the client area, not under capture
constexpr uint32_t WM_ICONERASEBKGND = 0x0027;  // before a minimised window draws its icon; default: the screen filled
constexpr uint32_t WM_QUERYDRAGICON = 0x0037;  // the icon (a const CIcon*) shown for the minimised window; default none
constexpr uint32_t WM_HELP = 0x0053;           // default processing of F1
constexpr uint32_t WM_SETICON = 0x0080;        // wparam ICON_*, lparam a const CIcon* (kept by the caller); returns the previous
constexpr uint32_t WM_KEYDOWN = 0x0100;        // wparam VK_*, lparam repeat count | bit 30 key was down
constexpr uint32_t WM_KEYUP = 0x0101;
// Bit 30 of a key message's lparam as it reaches the key handlers' flags (the high word):
// set on a key-down that the keyboard's auto-repeat made.
constexpr uint32_t KF_REPEAT = 0x4000;
constexpr uint32_t WM_CHAR = 0x0102;           // wparam one UTF-16 unit
constexpr uint32_t WM_TIMER = 0x0113;          // wparam the timer id
constexpr uint32_t WM_MOUSEMOVE = 0x0200;      // wparam MK_*, lparam MakeLParam(x, y) in client pixels
constexpr uint32_t WM_LBUTTONDOWN = 0x0201;
constexpr uint32_t WM_LBUTTONUP = 0x0202;
constexpr uint32_t WM_LBUTTONDBLCLK = 0x0203;  // a second left press within the double-click time and distance
constexpr uint32_t WM_RBUTTONDOWN = 0x0204;
constexpr uint32_t WM_RBUTTONUP = 0x0205;
constexpr uint32_t WM_MOUSEWHEEL = 0x020A;     // wparam MakeWParam(MK_*, delta), lparam MakeLParam(x, y) on the screen
constexpr uint32_t WM_DROPFILES = 0x0233;      // wparam a const DropFiles* valid while the message is handled
constexpr uint32_t WM_USER = 0x0400;

// WM_ACTIVATE states.
constexpr uint32_t WA_INACTIVE = 0;
constexpr uint32_t WA_ACTIVE = 1;
constexpr uint32_t WA_CLICKACTIVE = 2;

// WM_SETICON kinds.
constexpr uint64_t ICON_SMALL = 0;
constexpr uint64_t ICON_BIG = 1;
// The size a minimised window draws its icon at (the desktop's icon size).
constexpr int32_t kSystemIconSize = 32;

// WM_SIZE kinds.
constexpr uint32_t SIZE_RESTORED = 0;
constexpr uint32_t SIZE_MINIMIZED = 1;
constexpr uint32_t SIZE_MAXIMIZED = 2;

// CWindow::ShowWindow commands.
constexpr int SW_HIDE = 0;
constexpr int SW_SHOWNORMAL = 1;
constexpr int SW_SHOWMINIMIZED = 2;
constexpr int SW_MAXIMIZE = 3;
constexpr int SW_SHOW = 5;
constexpr int SW_RESTORE = 9;

// Mouse message flags (wparam of the mouse messages).
constexpr uint32_t MK_LBUTTON = 0x0001;
constexpr uint32_t MK_RBUTTON = 0x0002;
constexpr uint32_t MK_SHIFT = 0x0004;
constexpr uint32_t MK_CONTROL = 0x0008;
constexpr uint32_t MK_MBUTTON = 0x0010;

constexpr int WHEEL_DELTA = 120;  // one notch of the wheel

// --- Virtual keys ---------------------------------------------------------------
// Letters and digits are their upper-case ASCII codes ('A' = 0x41, '0' = 0x30).
constexpr int VK_LBUTTON = 0x01;
constexpr int VK_RBUTTON = 0x02;
constexpr int VK_MBUTTON = 0x04;
constexpr int VK_BACK = 0x08;
constexpr int VK_TAB = 0x09;
constexpr int VK_RETURN = 0x0D;
constexpr int VK_SHIFT = 0x10;
constexpr int VK_CONTROL = 0x11;
constexpr int VK_MENU = 0x12;  // Alt
constexpr int VK_PAUSE = 0x13;
constexpr int VK_CAPITAL = 0x14;
constexpr int VK_ESCAPE = 0x1B;
constexpr int VK_SPACE = 0x20;
constexpr int VK_PRIOR = 0x21;  // Page Up
constexpr int VK_NEXT = 0x22;   // Page Down
constexpr int VK_END = 0x23;
constexpr int VK_HOME = 0x24;
constexpr int VK_LEFT = 0x25;
constexpr int VK_UP = 0x26;
constexpr int VK_RIGHT = 0x27;
constexpr int VK_DOWN = 0x28;
constexpr int VK_SNAPSHOT = 0x2C;
constexpr int VK_INSERT = 0x2D;
constexpr int VK_DELETE = 0x2E;
constexpr int VK_LWIN = 0x5B;
constexpr int VK_RWIN = 0x5C;
constexpr int VK_APPS = 0x5D;
constexpr int VK_NUMPAD0 = 0x60;  // ... VK_NUMPAD9 = 0x69
constexpr int VK_MULTIPLY = 0x6A;
constexpr int VK_ADD = 0x6B;
constexpr int VK_SEPARATOR = 0x6C;
constexpr int VK_SUBTRACT = 0x6D;
constexpr int VK_DECIMAL = 0x6E;
constexpr int VK_DIVIDE = 0x6F;
constexpr int VK_F1 = 0x70;  // ... VK_F12 = 0x7B
constexpr int VK_F2 = 0x71;
constexpr int VK_F3 = 0x72;
constexpr int VK_F4 = 0x73;
constexpr int VK_F5 = 0x74;
constexpr int VK_F6 = 0x75;
constexpr int VK_F7 = 0x76;
constexpr int VK_F8 = 0x77;
constexpr int VK_F9 = 0x78;
constexpr int VK_F10 = 0x79;
constexpr int VK_F11 = 0x7A;
constexpr int VK_F12 = 0x7B;
constexpr int VK_NUMLOCK = 0x90;
constexpr int VK_SCROLL = 0x91;
constexpr int VK_OEM_1 = 0xBA;       // ;:
constexpr int VK_OEM_PLUS = 0xBB;    // =+
constexpr int VK_OEM_COMMA = 0xBC;
constexpr int VK_OEM_MINUS = 0xBD;
constexpr int VK_OEM_PERIOD = 0xBE;
constexpr int VK_OEM_2 = 0xBF;       // /?
constexpr int VK_OEM_3 = 0xC0;       // `~
constexpr int VK_OEM_4 = 0xDB;       // [{
constexpr int VK_OEM_5 = 0xDC;       // \|
constexpr int VK_OEM_6 = 0xDD;       // ]}
constexpr int VK_OEM_7 = 0xDE;       // '"
constexpr int VK_OEM_102 = 0xE2;     // the extra key of 102-key keyboards

// --- Parameter packing ------------------------------------------------------------
constexpr int64_t MakeLParam(int32_t lo, int32_t hi) {
    return static_cast<int64_t>((static_cast<uint32_t>(hi & 0xFFFF) << 16) | static_cast<uint32_t>(lo & 0xFFFF));
}
constexpr uint64_t MakeWParam(uint32_t lo, uint32_t hi) {
    return ((hi & 0xFFFFu) << 16) | (lo & 0xFFFFu);
}
constexpr uint32_t LoWord(uint64_t v) { return static_cast<uint32_t>(v & 0xFFFF); }
constexpr uint32_t HiWord(uint64_t v) { return static_cast<uint32_t>((v >> 16) & 0xFFFF); }
// Signed coordinates of a mouse message.
constexpr int32_t GetXLParam(int64_t lp) { return static_cast<int16_t>(static_cast<uint16_t>(lp & 0xFFFF)); }
constexpr int32_t GetYLParam(int64_t lp) { return static_cast<int16_t>(static_cast<uint16_t>((lp >> 16) & 0xFFFF)); }
// Signed wheel delta of WM_MOUSEWHEEL (a multiple of WHEEL_DELTA per notch).
constexpr int32_t GetWheelDelta(uint64_t wp) { return static_cast<int16_t>(static_cast<uint16_t>((wp >> 16) & 0xFFFF)); }
constexpr uint32_t GetKeyStateWParam(uint64_t wp) { return LoWord(wp); }

}  // namespace plat
