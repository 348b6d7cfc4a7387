// The file dialogs' filter texts ("Name|*.a;*.b|..."): parsed, and each
// filter matched against a few names.
#include "FuzzText.h"

#include "shell/FileDialogs.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    for (const FileFilter& filter : ParseFileFilter(fuzz::Utf16Of(data, size)))
        for (const char16_t* name : {u"photo.JPG", u"a.b.c", u"", u".tif"})
            MatchesFileFilter(name, filter);
    return 0;
}
