// The typed formatter fed format texts as language files give them: the
// texts are formatted with arguments of every kind, checked against them
// first and unchecked, and their conversions compared.
#include "FuzzText.h"

#include "platform/Text.h"

#include <iterator>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::u16string fmt = fuzz::Utf16Of(data, size);
    const std::string narrow = "narrow";
    const plat::FormatArg args[] = {plat::FormatArg(-42), plat::FormatArg(3.25), plat::FormatArg(u"wide"),
                                    plat::FormatArg(narrow), plat::FormatArg(static_cast<const void*>(data)),
                                    plat::FormatArg(uint64_t(1) << 40), plat::FormatArg(u'x')};
    for (size_t count = 0; count <= std::size(args); ++count) {
        plat::FormatList(fmt, args, count);
        plat::FormatCheckedList(fmt.c_str(), u"%d", args, count);
    }
    plat::SameFormatConversions(fmt, u"%s %d %f");
    return 0;
}
