/*
 * Keeps one text and a map of raw byte blocks behind a mutex, and builds whichever of the two text
 * formats is asked for from that text. Putting either one cuts at the first zero, converts to
 * UTF-8 and ends in SetText, so it replaces the other; reading comes back through GetText. With
 * hooks installed these two helpers bypass the kept text. The hooks run with the mutex held, so
 * one that called back into this store would lock a std::mutex twice, which is not allowed.
 */
#include "platform/Clipboard.h"

#include <cstring>
#include <map>
#include <mutex>

#include "platform/Seams.h"
#include "platform/Text.h"

namespace plat {

namespace {

constexpr size_t kMaxData = size_t(1) << 30;
// A registered name's number is this plus its index. With at most 0x3FFF names the last index is
// 0x3FFE, so numbers end at 0xFFFE and fit in 16 bits.
constexpr uint32_t kFirstRegistered = 0xC000;

struct Store {
    std::mutex lock;
    std::map<uint32_t, std::vector<uint8_t>> formats;
    bool haveText = false;  // text kept here while no hooks are installed
    std::string text;
    const ClipboardTextHooks* hooks = nullptr;
    std::vector<std::u16string> registered;
};

// Apart from the store's lock: a desktop read may wait on another program.
struct PictureSourceSlot {
    std::mutex lock;
    IClipboardPictureSource* source = nullptr;
};

PictureSourceSlot& ThePictureSource() {
    static PictureSourceSlot slot;
    return slot;
}

Store& TheStore() {
    static Store s;
    return s;
}

[[maybe_unused]] const bool kClipboardSeams = RegisterSeam(
    "SetClipboardTextHooks",
    [] {
        Store& s = TheStore();
        std::lock_guard<std::mutex> g(s.lock);
        return s.hooks != nullptr;
    },
    SeamFiller::kDesktopWindow);

bool IsTextFormat(uint32_t format) { return format == CF_TEXT || format == CF_UNICODETEXT; }

// The clipboard's text as UTF-8; caller holds the lock.
bool GetText(Store& s, std::string& out) {
    // An empty text from the hooks counts as no text, while an empty text kept here is still a
    // text: CF_TEXT then reads as a single 0 byte.
    if (s.hooks) {
        if (!s.hooks->get(out) || out.empty() || out.size() > kMaxData)
            return false;
        // Text from another program is untrusted: stop at an embedded 0 as the 0-ended formats do.
        out.resize(std::strlen(out.c_str()));
        return !out.empty();
    }
    if (!s.haveText)
        return false;
    out = s.text;
    return true;
}

bool SetText(Store& s, std::string utf8) {
    if (s.hooks)
        return s.hooks->set(utf8);
    s.text = std::move(utf8);
    s.haveText = true;
    return true;
}

}  // namespace

uint32_t RegisterClipboardFormat(std::u16string_view name) {
    if (name.empty())
        return 0;
    Store& s = TheStore();
    std::lock_guard<std::mutex> g(s.lock);
    // The index is the number handed out, so names are only appended; erasing or sorting them
    // would change numbers callers already hold.
    for (size_t i = 0; i < s.registered.size(); ++i)
        if (StrCompareNoCase(s.registered[i], name) == 0)
            return kFirstRegistered + uint32_t(i);
    if (s.registered.size() >= 0x3FFF)
        return 0;
    s.registered.emplace_back(name);
    return kFirstRegistered + uint32_t(s.registered.size() - 1);
}

bool IsClipboardFormatAvailable(uint32_t format) {
    Store& s = TheStore();
    std::lock_guard<std::mutex> g(s.lock);
    if (IsTextFormat(format)) {
        if (s.hooks)
            return s.hooks->has();
        return s.haveText;
    }
    return s.formats.count(format) != 0;
}

bool GetClipboardData(uint32_t format, std::vector<uint8_t>& out) {
    out.clear();
    Store& s = TheStore();
    std::lock_guard<std::mutex> g(s.lock);
    if (!IsTextFormat(format)) {
        auto it = s.formats.find(format);
        if (it == s.formats.end())
            return false;
        out = it->second;
        return true;
    }
    std::string text;
    if (!GetText(s, text))
        return false;
    if (format == CF_TEXT) {
        out.assign(text.begin(), text.end());
        out.push_back(0);
        return true;
    }
    const std::u16string wide = FromUtf8(text);
    // One more unit for the ending 0: "Hi" takes (2 + 1) * 2 = 6 bytes, 48 00 69 00 00 00 in
    // hexadecimal.
    out.resize((wide.size() + 1) * 2);
    for (size_t i = 0; i < wide.size(); ++i) {
        out[2 * i] = uint8_t(wide[i] & 0xFF);
        out[2 * i + 1] = uint8_t(wide[i] >> 8);
    }
    out[out.size() - 2] = out[out.size() - 1] = 0;
    return true;
}

size_t GetClipboardDataSize(uint32_t format) {
    if (!IsTextFormat(format)) {
        Store& s = TheStore();
        std::lock_guard<std::mutex> g(s.lock);
        auto it = s.formats.find(format);
        return it == s.formats.end() ? 0 : it->second.size();
    }
    // A text's size depends on the format, so it is found by converting: "Hi" is 3 bytes as
    // CF_TEXT and 6 as CF_UNICODETEXT. The lock must not be held here, as GetClipboardData takes
    // it.
    std::vector<uint8_t> data;
    return GetClipboardData(format, data) ? data.size() : 0;
}

bool EmptyClipboard() {
    Store& s = TheStore();
    std::lock_guard<std::mutex> g(s.lock);
    s.formats.clear();
    s.text.clear();
    s.haveText = false;
    if (s.hooks)
        s.hooks->set(std::string());
    return true;
}

bool SetClipboardData(uint32_t format, const void* data, size_t size) {
    // Null data with size 0 is accepted: for a format that is not text it stores an empty block,
    // which counts as available though its size reads as 0.
    if (format == 0 || size > kMaxData || (size && !data))
        return false;
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    Store& s = TheStore();
    std::lock_guard<std::mutex> g(s.lock);
    if (format == CF_TEXT) {
        size_t n = 0;
        while (n < size && bytes[n])
            ++n;
        // Normalise: invalid UTF-8 becomes U+FFFD rather than reaching other programs.
        return SetText(s, ToUtf8(FromUtf8(std::string_view(reinterpret_cast<const char*>(bytes), n))));
    }
    if (format == CF_UNICODETEXT) {
        std::u16string wide;
        // Units are built byte by byte, so the data needs no alignment and no ending 0. An odd
        // last byte is dropped: 5 bytes give at most 2 units.
        for (size_t i = 0; i + 1 < size; i += 2) {
            const char16_t c = char16_t(bytes[i] | (bytes[i + 1] << 8));
            if (c == 0)
                break;
            wide += c;
        }
        return SetText(s, ToUtf8(wide));
    }
    s.formats[format].assign(bytes, bytes + size);
    return true;
}

void SetClipboardTextHooks(const ClipboardTextHooks* hooks) {
    Store& s = TheStore();
    std::lock_guard<std::mutex> g(s.lock);
    s.hooks = hooks;
}

void SetClipboardPictureSource(IClipboardPictureSource* source) {
    PictureSourceSlot& slot = ThePictureSource();
    // The read functions hold this lock throughout their call to the source, so the swap waits for
    // one under way. Once this returns, the former source is no longer used from here and its
    // owner may destroy it.
    std::lock_guard<std::mutex> g(slot.lock);
    slot.source = source;
}

std::vector<std::string> DesktopClipboardTargets() {
    PictureSourceSlot& slot = ThePictureSource();
    std::lock_guard<std::mutex> g(slot.lock);
    return slot.source ? slot.source->Targets() : std::vector<std::string>();
}

bool ReadDesktopClipboard(const std::string& target, std::vector<uint8_t>& out) {
    out.clear();
    PictureSourceSlot& slot = ThePictureSource();
    std::lock_guard<std::mutex> g(slot.lock);
    return slot.source && slot.source->Read(target, out);
}

void ClipboardOwnershipLost() {
    Store& s = TheStore();
    std::lock_guard<std::mutex> g(s.lock);
    // Text and registered names stay: with hooks installed the text is read from them at each
    // request, and format numbers hold for the whole process.
    s.formats.clear();
}

}  // namespace plat
