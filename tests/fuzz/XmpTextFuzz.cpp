// An XMP packet's text edit over untrusted bytes, with the fixes an edit, a
// conversion and a turn make (removals, values that need escaping, values
// inside a container directory by their paths): a packet left
// unchanged or found unreadable keeps its bytes; a changed one is still XML
// to the edit, which then finds nothing more to do. A simple property's
// value is read as the edit finds it: a packet the edit cannot read reads
// no value, and a value set is the one read back.
#include "imagecore/metadata/XmpTextEdit.h"

#include <cstdlib>
#include <iterator>
#include <string>

namespace {

const XmpPropertyFix kXmpTextFuzzFixes[] = {
    {"Xmp.tiff.Orientation", "1"},       {"Xmp.tiff.Artist", nullptr},
    {"Xmp.dc.creator", nullptr},         {"Xmp.dc.rights", nullptr},
    {"Xmp.exif.DateTimeOriginal", nullptr},
    {"Xmp.xmp.CreatorTool", "A & \"B\" <C>\t'D'\r\n"},
};
const XmpPropertyFix kXmpTextFuzzValues[] = {
    {"Xmp.tiff.Artist", ""}, {"Xmp.dc.creator", "x"}, {"Xmp.xmp.CreatorTool", "\xC3\xA9\xF0\x9F\x93\xB7"},
    {"Xmp.tiff.Orientation", "bell \a"},
    {"Xmp.Container.Directory[2]/Container:Item/Item:Length", "123456"},
    {"Xmp.Container.Directory[3]/Container:Item/Item:Mime", nullptr},
    {"Xmp.dc.rights[1]", "(c)"},
};

void XmpTextFuzzEdit(const std::string& original, const XmpPropertyFix* fixes, size_t count) {
    std::string packet = original;
    const XmpTextEdit first = EditXmpPacketText(packet, fixes, count);
    if (first != XmpTextEdit::kChanged) {
        if (packet != original)
            std::abort();  // a packet left as it was changed
        return;
    }
    const std::string edited = packet;
    if (EditXmpPacketText(packet, fixes, count) != XmpTextEdit::kUnchanged || packet != edited)
        std::abort();  // the edit's own result not XML to it, or not done at once
}

// The value of the extension's name, read, set and removed.
void XmpTextFuzzValue(const std::string& original) {
    constexpr const char* kKey = "Xmp.xmpNote.HasExtendedXMP";
    const XmpPropertyFix removed = {kKey, nullptr}, set = {kKey, "0123456789ABCDEF0123456789ABCDEF"};
    std::string value, packet = original;
    const XmpValueRead read = ReadXmpPacketValue(original, kKey, value);
    const XmpTextEdit removal = EditXmpPacketText(packet, &removed, 1);
    if ((removal == XmpTextEdit::kUnreadable) != (read == XmpValueRead::kUnreadable && removal != XmpTextEdit::kChanged))
        std::abort();  // the edit and the reading disagree on whether the text can be read
    if (removal == XmpTextEdit::kChanged && ReadXmpPacketValue(packet, kKey, value) != XmpValueRead::kAbsent)
        std::abort();  // a removed property still read
    if (read != XmpValueRead::kFound)
        return;
    packet = original;
    if (EditXmpPacketText(packet, &set, 1) == XmpTextEdit::kUnreadable ||
        ReadXmpPacketValue(packet, kKey, value) != XmpValueRead::kFound || value != set.value)
        std::abort();  // a value set is not the one read back
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string original(reinterpret_cast<const char*>(data), size);
    XmpTextFuzzEdit(original, kXmpTextFuzzFixes, std::size(kXmpTextFuzzFixes));
    XmpTextFuzzEdit(original, kXmpTextFuzzValues, std::size(kXmpTextFuzzValues));
    XmpTextFuzzValue(original);
    return 0;
}
