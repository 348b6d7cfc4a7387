// The number reader of typed values ("1/4", "2.5", "-3e2/10").
#include "FuzzText.h"

#include "ui/controls/ParseRational.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    double value = 0;
    ParseRational(fuzz::Utf16Of(data, size), value);
    return 0;
}
