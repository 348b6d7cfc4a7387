// torvask's command line: the bytes split at 0 bytes into at most three
// arguments after the program name, as the program receives them.
#include "elevcopy/ElevatedCopy.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<std::string> parts{"torvask"};
    std::string current;
    for (size_t i = 0; i < size && parts.size() < 4; ++i) {
        if (data[i] == 0) {
            parts.push_back(current);
            current.clear();
        } else {
            current.push_back(char(data[i]));
        }
    }
    if (parts.size() < 4)
        parts.push_back(current);
    std::vector<char*> argv;
    for (std::string& part : parts)
        argv.push_back(part.data());
    argv.push_back(nullptr);
    static char source[kTorvaskPathSize], destination[kTorvaskPathSize];
    ParseTorvaskArguments(int(parts.size()), argv.data(), source, destination);
    return 0;
}
