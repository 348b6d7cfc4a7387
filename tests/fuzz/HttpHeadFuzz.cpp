// The head of a web server's response (up to the empty line) as the
// installer download reads it, and an address as the download takes it.
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/Text.h"
#include "shell/HttpDownload.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    HttpHead head;
    ParseHttpHead(text.substr(0, text.find("\r\n\r\n")), head);
    HttpAddress address;
    ParseHttpAddress(plat::FromUtf8(text.substr(0, 300)), address);
    return 0;
}
