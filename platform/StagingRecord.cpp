/*
 * Turns a staging record into bytes and back, and moves those bytes to and from offset 0 of an
 * open file. Writing goes through StagingRecordBytes and ends with fsync; reading does one pread
 * and leaves every check to ParseStagingRecord. Output uses the present layout, so a record read
 * in the first one and written again has a head 16 bytes longer.
 */
#include "platform/StagingRecord.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace plat {

bool ParseStagingRecord(const uint8_t* bytes, size_t size, StagingRecord* out) {
    // Zeroed because the first layout fills just 56 of the 72 bytes; mode, owner and group then
    // stay 0.
    StagingRecordHead head{};
    if (!bytes || size < sizeof head.magic)
        return false;
    const size_t headBytes = std::memcmp(bytes, kStagingMagic, sizeof head.magic) == 0     ? sizeof head
                             : std::memcmp(bytes, kStagingMagicV1, sizeof head.magic) == 0 ? kStagingHeadV1Bytes
                                                                                           : 0;
    if (headBytes == 0 || size < headBytes)
        return false;
    std::memcpy(&head, bytes, headBytes);
    // The size check above keeps size - headBytes from wrapping round.
    if ((head.state != uint32_t(StagingState::kStaging) && head.state != uint32_t(StagingState::kWritingInPlace) &&
         head.state != uint32_t(StagingState::kCopiesKept)) ||
        head.nameBytes == 0 || head.nameBytes > kStagingNameMax || size - headBytes < head.nameBytes)
        return false;
    const std::string name(reinterpret_cast<const char*>(bytes) + headBytes, head.nameBytes);
    // The length 2 is spelled out, since the zero byte would otherwise end the view.
    if (name == "." || name == ".." || name.find_first_of(std::string_view("/\0", 2)) != std::string::npos)
        return false;
    // Reached after every check, so a refused record leaves *out untouched.
    out->head = head;
    out->name = name;
    return true;
}

std::string StagingRecordBytes(const StagingRecord& record) {
    StagingRecordHead head = record.head;
    std::memcpy(head.magic, kStagingMagic, sizeof head.magic);
    head.nameBytes = uint32_t(record.name.size());
    head.reserved = 0;
    std::string bytes(reinterpret_cast<const char*>(&head), sizeof head);
    return bytes + record.name;
}

bool WriteStagingRecord(int fd, const StagingRecord& record) {
    const std::string bytes = StagingRecordBytes(record);
    ssize_t n;
    do {
        n = ::pwrite(fd, bytes.data(), bytes.size(), 0);
    } while (n < 0 && errno == EINTR);
    // A short write sets no errno, so EIO stands in for it.
    if (n != ssize_t(bytes.size()))
        return n >= 0 ? (errno = EIO, false) : false;
    return ::fsync(fd) == 0;
}

bool ReadStagingRecord(int fd, StagingRecord* record) {
    // Room for the longest record, 72 + 255 bytes; whatever follows the name is ignored.
    uint8_t bytes[sizeof(StagingRecordHead) + kStagingNameMax];
    ssize_t n;
    do {
        n = ::pread(fd, bytes, sizeof bytes, 0);
    } while (n < 0 && errno == EINTR);
    return n > 0 && ParseStagingRecord(bytes, size_t(n), record);
}

}  // namespace plat
