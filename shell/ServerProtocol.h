// The service protocol: one request packet and one reply packet per
// connection, each a 17-byte header and a payload, little-endian. The records
// are byte-exact; the reply bytes come from the network and are checked before
// any use (magic, both lengths, the 4096-byte cap, the size of each record).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/TcpClient.h"

constexpr uint16_t SRV_UPDATE_CHECK = 201;
constexpr uint16_t SRV_STARTUP_INFO = 205;
constexpr size_t kServerPacketMax = 4096;  // a whole request, and a reply's payload

#pragma pack(push, 1)
struct ServerPacketHeader {
    char magic[4];  // "SENT"
    uint16_t code;
    uint32_t length;
    uint8_t zero1;
    uint32_t length2;
    uint16_t zero2;
};
struct StartupNews {
    uint8_t reserved[11];  // not interpreted
    char16_t tooltip[64];
    char16_t message[512];
    char16_t link[256];
};
struct VersionOffer {
    uint16_t version;  // x 100
    char16_t description[200];
};
#pragma pack(pop)
static_assert(sizeof(ServerPacketHeader) == 17);
static_assert(offsetof(ServerPacketHeader, code) == 4 && offsetof(ServerPacketHeader, length) == 6 &&
              offsetof(ServerPacketHeader, zero1) == 10 && offsetof(ServerPacketHeader, length2) == 11 &&
              offsetof(ServerPacketHeader, zero2) == 15);
static_assert(sizeof(StartupNews) == 1675);
static_assert(offsetof(StartupNews, tooltip) == 11 && offsetof(StartupNews, message) == 139 &&
              offsetof(StartupNews, link) == 1163);
static_assert(sizeof(VersionOffer) == 402 && offsetof(VersionOffer, description) == 2);

constexpr size_t kVersionRequestSize = 68;
constexpr uint16_t kVersionRequestTag = 356;
constexpr uint32_t kOldestCheckedVersion = 310;

// The packed text fields may sit at odd offsets: they are read unit by unit.
std::u16string FieldText(const void* field, size_t units);
inline std::u16string NewsTooltip(const StartupNews& n) {
    return FieldText(reinterpret_cast<const uint8_t*>(&n) + offsetof(StartupNews, tooltip), 64);
}
inline std::u16string NewsMessage(const StartupNews& n) {
    return FieldText(reinterpret_cast<const uint8_t*>(&n) + offsetof(StartupNews, message), 512);
}
inline std::u16string NewsLink(const StartupNews& n) {
    return FieldText(reinterpret_cast<const uint8_t*>(&n) + offsetof(StartupNews, link), 256);
}
inline std::u16string OfferDescription(const VersionOffer& o) {
    return FieldText(reinterpret_cast<const uint8_t*>(&o) + offsetof(VersionOffer, description), 200);
}

// The header of a packet with this code and payload length.
ServerPacketHeader MakeServerHeader(uint16_t code, uint32_t length);
// True for a reply header: "SENT", equal lengths, a payload of at most 4096 bytes.
bool ValidReplyHeader(const ServerPacketHeader& header);

// Assembles a reply from pieces of any size.
class CReplyReader {
public:
    enum State { kNeedMore, kComplete, kRefused };
    // Takes the next piece; bytes beyond the packet are ignored.
    State Feed(const uint8_t* bytes, size_t size);
    State Current() const { return state_; }
    const ServerPacketHeader& Header() const { return header_; }
    // The payload, complete once the state is kComplete.
    const std::vector<uint8_t>& Payload() const { return payload_; }
    // Bytes taken so far, the header included.
    size_t Received() const { return received_; }

private:
    State state_ = kNeedMore;
    uint8_t head_[sizeof(ServerPacketHeader)] = {};
    ServerPacketHeader header_{};
    std::vector<uint8_t> payload_;
    size_t received_ = 0;
};

// Sends the header and the payload (at most 4079 bytes) in one send call.
bool SendPacket(uint16_t code, const void* payload, size_t length, plat::CTcpClient& socket);
// Receives one reply: the number of bytes received, 0 when the connection
// failed or closed early, the time ran out or the reply was refused.
// `payload` receives at most 4096 bytes; the rest of it is zero.
size_t ReceivePacket(plat::CTcpClient& socket, ServerPacketHeader& header, uint8_t (&payload)[kServerPacketMax]);

// The start-up news of a reply payload; a payload shorter than the record is
// refused. Every text field ends in its last unit, whatever was sent.
bool DecodeStartupNews(const uint8_t* payload, size_t length, StartupNews& out);
// The version offer of a reply payload (at most 4096 bytes, zero-filled past
// what arrived); the description ends in its last unit.
VersionOffer DecodeVersionOffer(const uint8_t (&payload)[kServerPacketMax]);
// The 68-byte payload of the version request for the version last declined
// (x 100; below 310 counts as 310).
std::vector<uint8_t> BuildVersionRequest(uint32_t lastDeclined);
