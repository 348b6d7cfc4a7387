/*
 * Fetches clipboard pictures from whichever program owns CLIPBOARD, over an X connection separate
 * from the toolkit's. Targets and Read both go through Convert, which checks the owner, asks for
 * one target and collects the answer with WaitEvent and TakeProperty. They share one window and
 * one property, so a read must finish or be abandoned before the next starts. The list of the
 * program's own windows, filled by the constructor and NoteProgramOwner, decides whether Convert
 * asks at all.
 */
#include "platform/X11Clipboard.h"

#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <poll.h>

#include <algorithm>
#include <cstring>

#include "platform/Thread.h"

namespace plat {

namespace {

// The types the reader names. Another program's other atoms are never looked
// up: asking the server for the name of a bad atom raises an error that
// Xlib's default handler answers by ending the process.
const char* const kX11PictureTypes[] = {"image/png", "image/bmp"};

}  // namespace

struct CX11ClipboardReader::Impl {
    Display* display = nullptr;
    Window window = 0;
    Atom clipboard = 0, targets = 0, incr = 0, property = 0;
    // Windows Convert refuses to read from. The constructor's window and those from
    // NoteProgramOwner end up here, without duplicates.
    std::vector<Window> own;
    X11ClipboardLimits limits;

    // Waits for the event `matches` accepts, within one answer's time and
    // before `end`.
    template <typename Match>
    bool WaitEvent(uint64_t end, Match matches, XEvent& event) {
        // With the default limits, a wait that starts 4.5 s into a read gets only the 500 ms left
        // of the 5 s, not a full second.
        const uint64_t answerEnd = std::min<uint64_t>(end, TickCount64() + limits.answerMs);
        for (;;) {
            // The queue must be drained before polling: Xlib may already have read events off the
            // socket, and poll would not wake for those. XPending also sends buffered requests,
            // such as the conversion just asked for. Events that do not match are dropped.
            while (XPending(display) > 0) {
                XNextEvent(display, &event);
                if (matches(event))
                    return true;
            }
            const uint64_t now = TickCount64();
            if (now >= answerEnd)
                return false;
            pollfd p{ConnectionNumber(display), POLLIN, 0};
            // The result needs no look: after a timeout, a signal or new input alike, the loop
            // checks the queue and the clock again.
            poll(&p, 1, int(answerEnd - now));
        }
    }

    // Reads the whole property of our window and deletes it (for INCR the
    // deletion asks for the next chunk). False when there is none, or it
    // holds more than `room` bytes.
    bool TakeProperty(std::vector<uint8_t>& out, Atom& type, int& format, uint64_t room) {
        out.clear();
        unsigned long items = 0, after = 0;
        unsigned char* data = nullptr;
        // A read of length zero transfers no data but reports the type and, in `after`, the full
        // size in bytes, so the cap is tested before anything is fetched. A missing property shows
        // as type None, an empty one keeps its type; Convert needs that difference to see the end
        // of an INCR transfer.
        if (XGetWindowProperty(display, window, property, 0, 0, False, AnyPropertyType, &type, &format, &items, &after,
                               &data) != Success)
            return false;
        if (data)
            XFree(data);
        if (type == None)
            return false;
        if (after > room) {
            XDeleteProperty(display, window, property);
            return false;
        }
        data = nullptr;
        // The length counts 4-byte units, rounded up: 10 bytes ask for 3 units.
        if (XGetWindowProperty(display, window, property, 0, long((after + 3) / 4), True, AnyPropertyType, &type,
                               &format, &items, &after, &data) != Success)
            return false;
        // Xlib hands 32-bit items as longs.
        const size_t unit = format == 32 ? sizeof(long) : format == 16 ? sizeof(short) : 1;
        // With 8-byte longs, three atoms are 12 bytes on the server but 24 in `out`.
        if (data && items)
            out.assign(data, data + items * unit);
        if (data)
            XFree(data);
        // The server deletes on reading only when nothing remains, so a remainder has to be
        // deleted separately.
        if (after)  // it grew meanwhile
            XDeleteProperty(display, window, property);
        return true;
    }

    // The owner's data for one target.
    bool Convert(Atom target, std::vector<uint8_t>& out, int& format) {
        out.clear();
        if (!display)
            return false;
        const Window owner = XGetSelectionOwner(display, clipboard);
        if (owner == None || std::find(own.begin(), own.end(), owner) != own.end())
            return false;
        const uint64_t end = TickCount64() + limits.totalMs;
        // What an earlier read that gave up left behind.
        XSync(display, True);
        XDeleteProperty(display, window, property);
        XConvertSelection(display, clipboard, target, property, window, CurrentTime);
        XEvent event;
        const bool answered = WaitEvent(end, [&](const XEvent& e) {
            return e.type == SelectionNotify && e.xselection.requestor == window &&
                   e.xselection.selection == clipboard && e.xselection.target == target;
        }, event);
        Atom type = None;
        // A property of None in the answer means that the owner refused the conversion.
        if (!answered || event.xselection.property == None || !TakeProperty(out, type, format, limits.maxBytes))
            return false;
        if (type != incr)
            return true;
        // Taking the INCR property started the transfer: each chunk comes as a
        // new value, an empty one ends it.
        out.clear();
        // The new-value test skips the PropertyNotify events caused by our own deletions. The room
        // shrinks with what is gathered: for 8-bit data under a cap of 100 bytes, 60 already held
        // leave 40 for the next chunk.
        for (;;) {
            const bool chunk = WaitEvent(end, [&](const XEvent& e) {
                return e.type == PropertyNotify && e.xproperty.window == window && e.xproperty.atom == property &&
                       e.xproperty.state == PropertyNewValue;
            }, event);
            std::vector<uint8_t> bytes;
            if (!chunk || !TakeProperty(bytes, type, format, limits.maxBytes - out.size())) {
                out.clear();
                XDeleteProperty(display, window, property);
                // Nothing after this is sure to send the deletion soon, so it is pushed out here.
                XFlush(display);
                return false;
            }
            if (bytes.empty())
                return true;
            out.insert(out.end(), bytes.begin(), bytes.end());
        }
    }
};

CX11ClipboardReader::CX11ClipboardReader(const char* displayName, unsigned long ownWindow, X11ClipboardLimits limits)
    : impl_(std::make_unique<Impl>()) {
    Impl& m = *impl_;
    m.limits = limits;
    if (ownWindow)
        m.own.push_back(Window(ownWindow));
    m.display = XOpenDisplay(displayName);
    // All atoms and the window stay 0 then; the methods test `display` before using them.
    if (!m.display)
        return;
    m.window = XCreateSimpleWindow(m.display, DefaultRootWindow(m.display), 0, 0, 1, 1, 0, 0, 0);
    // INCR chunks are announced by PropertyNotify, which the server sends only to clients that
    // selected it. SelectionNotify needs no mask.
    XSelectInput(m.display, m.window, PropertyChangeMask);
    m.clipboard = XInternAtom(m.display, "CLIPBOARD", False);
    m.targets = XInternAtom(m.display, "TARGETS", False);
    m.incr = XInternAtom(m.display, "INCR", False);
    m.property = XInternAtom(m.display, "ORBISCA_CLIPBOARD", False);
    XFlush(m.display);
}

CX11ClipboardReader::~CX11ClipboardReader() {
    if (impl_->display) {
        XDestroyWindow(impl_->display, impl_->window);
        XCloseDisplay(impl_->display);
    }
}

bool CX11ClipboardReader::Connected() const { return impl_->display != nullptr; }

unsigned long CX11ClipboardReader::CurrentOwner() {
    return impl_->display ? XGetSelectionOwner(impl_->display, impl_->clipboard) : 0;
}

void CX11ClipboardReader::NoteProgramOwner(void* flushDisplay, unsigned long ownerBefore) {
    Impl& m = *impl_;
    if (!m.display)
        return;
    // Requests on two connections have no order between them. XSync waits until the server has
    // handled the toolkit's, so the query below sees their effect.
    if (flushDisplay)
        XSync(static_cast<Display*>(flushDisplay), False);
    const Window owner = XGetSelectionOwner(m.display, m.clipboard);
    if (owner != None && owner != ownerBefore && std::find(m.own.begin(), m.own.end(), owner) == m.own.end() &&
        m.own.size() < 8)
        m.own.push_back(owner);
}

std::vector<std::string> CX11ClipboardReader::Targets() {
    Impl& m = *impl_;
    std::vector<uint8_t> bytes;
    int format = 0;
    std::vector<std::string> names;
    if (!m.Convert(m.targets, bytes, format) || format != 32)
        return names;
    // The result follows the order of kX11PictureTypes, not the owner's, and names each type at
    // most once.
    for (const char* name : kX11PictureTypes) {
        const Atom wanted = XInternAtom(m.display, name, False);
        // Atoms lie one per long, as TakeProperty stored them: with 8-byte longs, 24 bytes hold
        // atoms at 0, 8 and 16.
        for (size_t at = 0; at + sizeof(long) <= bytes.size(); at += sizeof(long)) {
            unsigned long atom = 0;
            std::memcpy(&atom, bytes.data() + at, sizeof atom);
            if (atom == wanted) {
                names.emplace_back(name);
                break;
            }
        }
    }
    return names;
}

bool CX11ClipboardReader::Read(const std::string& target, std::vector<uint8_t>& out) {
    Impl& m = *impl_;
    out.clear();
    int format = 0;
    // A name with an embedded NUL would be cut by c_str() and ask for a different target.
    if (!m.display || target.empty() || target.find('\0') != std::string::npos)
        return false;
    const Atom atom = XInternAtom(m.display, target.c_str(), False);
    // Pictures are byte streams, so another item format is refused and `out` is left empty.
    if (!m.Convert(atom, out, format) || format != 8) {
        out.clear();
        return false;
    }
    return true;
}

std::unique_ptr<CX11ClipboardReader> MakeSdlWindowClipboardReader(SDL_Window* window) {
    Display* display = static_cast<Display*>(SdlWindowX11Display(window));
    if (!display)
        return nullptr;
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    SDL_GetWindowWMInfo(window, &info);
    // Window ids are valid across the whole server, so SDL's window can be recognised as an owner
    // from this second connection to the same display.
    auto reader = std::make_unique<CX11ClipboardReader>(DisplayString(display), info.info.x11.window);
    if (!reader->Connected())
        return nullptr;
    return reader;
}

void* SdlWindowX11Display(SDL_Window* window) {
    SDL_SysWMinfo info;
    // SDL needs the version filled in before the call to know which layout of the struct the
    // caller has. The subsystem is tested before the union's x11 member is read.
    SDL_VERSION(&info.version);
    if (!window || !SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11)
        return nullptr;
    return info.info.x11.display;
}

}  // namespace plat

// The X headers' short macro names must not reach files compiled after this
// one in the same unit.
#undef None
#undef Bool
#undef Status
#undef True
#undef False
#undef Success
#undef CurrentTime
#undef Always
#undef KeyPress
#undef KeyRelease
#undef FocusIn
#undef FocusOut
#undef Expose
#undef DestroyNotify
#undef PropertyNotify
#undef SelectionNotify
