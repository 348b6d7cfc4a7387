/*
 * Builds request packets, reassembles replies and decodes their records. SendPacket puts header
 * and payload into one buffer; ReceivePacket feeds whatever the socket delivers to a CReplyReader
 * until the packet is complete or refused, and only then fills the caller's header and payload.
 * The decoders copy that payload into packed records and end their text fields, so FieldText finds
 * a terminator inside each.
 */
#include "shell/ServerProtocol.h"

#include <algorithm>
#include <cstring>

std::u16string FieldText(const void* field, size_t units) {
    const auto* p = static_cast<const uint8_t*>(field);
    std::u16string out;
    for (size_t i = 0; i < units; ++i) {
        // Built from two bytes because the field may sit at an odd address; 0x41 0x00 gives u'A'
        // on any host byte order.
        const char16_t c = char16_t(p[2 * i] | (p[2 * i + 1] << 8));
        if (c == 0)
            break;
        out.push_back(c);
    }
    return out;
}

ServerPacketHeader MakeServerHeader(uint16_t code, uint32_t length) {
    ServerPacketHeader h{};
    std::memcpy(h.magic, "SENT", 4);
    h.code = code;
    h.length = length;
    h.length2 = length;
    return h;
}

bool ValidReplyHeader(const ServerPacketHeader& header) {
    return std::memcmp(header.magic, "SENT", 4) == 0 && header.length == header.length2 &&
           header.length <= kServerPacketMax;
}

CReplyReader::State CReplyReader::Feed(const uint8_t* bytes, size_t size) {
    constexpr size_t kHead = sizeof(ServerPacketHeader);
    while (state_ == kNeedMore && size > 0) {
        size_t take;
        if (received_ < kHead) {
            take = std::min(size, kHead - received_);
            std::memcpy(head_ + received_, bytes, take);
            if (received_ + take == kHead) {
                std::memcpy(&header_, head_, kHead);
                if (!ValidReplyHeader(header_))
                    state_ = kRefused;
                else
                    payload_.reserve(header_.length);
            }
        } else {
            // Never takes bytes past the packet. With a length of 3, a 20-byte piece goes in as 17
            // header bytes, then 3 of payload.
            take = std::min(size, kHead + header_.length - received_);
            payload_.insert(payload_.end(), bytes, bytes + take);
        }
        received_ += take;
        bytes += take;
        size -= take;
        // Checked after the header too, so a reply with length 0 completes at 17 bytes without
        // waiting for more.
        if (state_ == kNeedMore && received_ >= kHead && received_ == kHead + header_.length)
            state_ = kComplete;
    }
    return state_;
}

bool SendPacket(uint16_t code, const void* payload, size_t length, plat::CTcpClient& socket) {
    constexpr size_t kHead = sizeof(ServerPacketHeader);
    // Compared by subtraction, so a huge length cannot wrap around; the limit is 4096 - 17 = 4079.
    if (length > kServerPacketMax - kHead || (length && !payload))
        return false;
    uint8_t buffer[kServerPacketMax];
    const ServerPacketHeader h = MakeServerHeader(code, uint32_t(length));
    std::memcpy(buffer, &h, kHead);
    if (length)
        std::memcpy(buffer + kHead, payload, length);
    return socket.SendAll(buffer, kHead + length);
}

size_t ReceivePacket(plat::CTcpClient& socket, ServerPacketHeader& header, uint8_t (&payload)[kServerPacketMax]) {
    std::memset(payload, 0, sizeof payload);
    CReplyReader reader;
    uint8_t block[kServerPacketMax];
    while (reader.Current() == CReplyReader::kNeedMore) {
        const int64_t n = socket.Receive(block, sizeof block);
        if (n <= 0)  // closed early, failed or timed out: no reply
            return 0;
        reader.Feed(block, size_t(n));
    }
    if (reader.Current() != CReplyReader::kComplete)
        return 0;
    header = reader.Header();
    std::memcpy(payload, reader.Payload().data(), reader.Payload().size());
    // Counts the header, so a reply without payload returns 17 and stays distinct from the 0 of a
    // failure.
    return reader.Received();
}

namespace {
// Clears the field's last unit bytewise, since it may be unaligned: for the tooltip, 11 + 2 * 63 =
// 137, the two bytes just before the message at 139.
void TerminateField(void* record, size_t offset, size_t units) {
    std::memset(static_cast<uint8_t*>(record) + offset + 2 * (units - 1), 0, 2);
}
}  // namespace

bool DecodeStartupNews(const uint8_t* payload, size_t length, StartupNews& out) {
    if (!payload || length < sizeof(StartupNews))
        return false;
    std::memcpy(&out, payload, sizeof out);
    TerminateField(&out, offsetof(StartupNews, tooltip), 64);
    TerminateField(&out, offsetof(StartupNews, message), 512);
    TerminateField(&out, offsetof(StartupNews, link), 256);
    return true;
}

// Takes no length and so relies on the zero fill: an empty reply decodes as version 0 with an
// empty description.
VersionOffer DecodeVersionOffer(const uint8_t (&payload)[kServerPacketMax]) {
    VersionOffer out;
    std::memcpy(&out, payload, sizeof out);
    TerminateField(&out, offsetof(VersionOffer, description), 200);
    return out;
}

std::vector<uint8_t> BuildVersionRequest(uint32_t lastDeclined) {
    std::vector<uint8_t> p(kVersionRequestSize, 0);
    // Clamped to 310..65535 before narrowing: 70000 becomes 65535 instead of wrapping to 4464, and
    // 0 becomes 310, sent as 0x36 0x01.
    const uint16_t v = uint16_t(lastDeclined >= kOldestCheckedVersion ? std::min<uint32_t>(lastDeclined, 0xFFFF)
                                                                      : kOldestCheckedVersion);
    p[0] = uint8_t(kVersionRequestTag & 0xFF);
    p[1] = uint8_t(kVersionRequestTag >> 8);
    p[2] = uint8_t(v & 0xFF);
    p[3] = uint8_t(v >> 8);
    // The 32-byte text field names the client.
    static constexpr char kClient[] = "Orbisca 3.1";
    std::memcpy(p.data() + 4, kClient, sizeof kClient);
    return p;
}
