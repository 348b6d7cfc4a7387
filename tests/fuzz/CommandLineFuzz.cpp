// The program's command line: UTF-16 arguments separated by NUL units.
#include "FuzzText.h"

#include "shell/ExchangeFile.h"

#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::u16string text = fuzz::Utf16Of(data, size);
    std::vector<std::u16string> args;
    size_t start = 0;
    // Running to size() inclusive closes the last argument without a NUL after it. Adjacent NULs
    // give empty arguments, and empty input gives one; the size test comes first, so text[i] stays
    // in range.
    for (size_t i = 0; i <= text.size(); ++i)
        if (i == text.size() || text[i] == u'\0') {
            args.push_back(text.substr(start, i - start));
            start = i + 1;
        }
    CommandLine line;
    ParseCommandLineMode(args, line);
    return 0;
}
