// A service reply as the network delivers it: the first byte picks the size of
// the pieces, the rest is assembled into a packet whose payload is then read
// as start-up news and as a version offer.
#include <cstddef>
#include <cstdint>

#include "shell/ServerProtocol.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1)
        return 0;
    const size_t piece = size_t(data[0] % 64) + 1;
    ++data;
    --size;
    CReplyReader reader;
    for (size_t at = 0; at < size && reader.Current() == CReplyReader::kNeedMore; at += piece)
        reader.Feed(data + at, piece < size - at ? piece : size - at);
    if (reader.Current() != CReplyReader::kComplete)
        return 0;
    const std::vector<uint8_t>& payload = reader.Payload();
    StartupNews news;
    if (DecodeStartupNews(payload.data(), payload.size(), news)) {
        volatile size_t n = NewsTooltip(news).size() + NewsMessage(news).size() + NewsLink(news).size();
        (void)n;
    }
    uint8_t buffer[kServerPacketMax] = {};
    for (size_t i = 0; i < payload.size() && i < sizeof buffer; ++i)
        buffer[i] = payload[i];
    volatile size_t d = OfferDescription(DecodeVersionOffer(buffer)).size();
    (void)d;
    return 0;
}
