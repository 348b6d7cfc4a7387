#include "imagecore/metadata/PngFormat.h"

#include "imagecore/metadata/ExifPropertiesDetail.h"
#include "imagecore/metadata/PngChunks.h"
#include "platform/ByteOrder.h"

#include <glib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>

namespace png_format {
namespace {

constexpr uint32_t kChunkIdat = PngChunkType("IDAT");
constexpr uint32_t kChunkExif = PngChunkType("eXIf");
constexpr uint32_t kChunkItxt = PngChunkType("iTXt");
// The texts older writers keep a PNG's EXIF in, as hexadecimal digits.
constexpr const char* kRawProfileKeywords[] = {"Raw profile type exif", "Raw profile type APP1"};
constexpr size_t kRawProfileBytesPerLine = 36;

// The head of a PNG as the view reads its metadata, within the bounds of
// every head: the edit walks a PNG with it, so that it edits no file whose
// metadata the view does not read, and what it writes is read.
bool ReadMetadataHead(const PngReadAt& read, uint64_t length, PngHeadUse use, PngHead& head) {
    return ReadPngHead(read, length, kMaxHeadBytes, kMaxXmpPacketBytes, use, head);
}

// The raw profile's bytes from its text ("\n<name>\n<length>\n<hex digits>");
// false when it is not such a text.
bool DecodeRawProfile(std::string_view text, std::string& name, std::vector<uint8_t>& bytes) {
    size_t i = 0;
    while (i < text.size() && text[i] == '\n')
        ++i;
    const size_t nameEnd = text.find('\n', i);
    if (nameEnd == std::string_view::npos)
        return false;
    name.assign(text.substr(i, nameEnd - i));
    i = nameEnd + 1;
    while (i < text.size() && text[i] == ' ')
        ++i;
    uint64_t length = 0;
    const size_t digits = i;
    while (i < text.size() && g_ascii_isdigit(text[i]) && length <= text.size())
        length = length * 10 + uint64_t(text[i++] - '0');
    if (i == digits || length > text.size() / 2)
        return false;
    bytes.clear();
    bytes.reserve(size_t(length));
    int high = -1;
    for (; i < text.size() && bytes.size() < length; ++i) {
        const int value = g_ascii_xdigit_value(text[i]);
        if (value < 0) {
            if (!g_ascii_isspace(text[i]))
                return false;
            continue;
        }
        if (high < 0) {
            high = value;
        } else {
            bytes.push_back(uint8_t(high << 4 | value));
            high = -1;
        }
    }
    return bytes.size() == length;
}

std::string EncodeRawProfile(const std::string& name, const std::vector<uint8_t>& bytes) {
    static const char kDigits[] = "0123456789abcdef";
    char count[32];
    g_snprintf(count, sizeof count, "%8zu", bytes.size());
    std::string text = "\n" + name + "\n" + count + "\n";
    text.reserve(text.size() + bytes.size() * 2 + bytes.size() / kRawProfileBytesPerLine + 2);
    for (size_t i = 0; i < bytes.size(); ++i) {
        text += kDigits[bytes[i] >> 4];
        text += kDigits[bytes[i] & 15];
        if (i % kRawProfileBytesPerLine == kRawProfileBytesPerLine - 1)
            text += '\n';
    }
    return text + "\n";
}

// Some writers put the JPEG segment's name before the block: its length, or 0.
size_t ExifIdBytes(const std::vector<uint8_t>& bytes) {
    return bytes.size() >= sizeof kExifBlockId && std::memcmp(bytes.data(), kExifBlockId, sizeof kExifBlockId) == 0
               ? sizeof kExifBlockId
               : 0;
}

class CPngFormat final : public CHeldBlockFormat {
public:
    int ReadView(plat::CFile& file, int64_t length, const std::string&, Exiv2::Image::AutoPtr& image) override {
        if (length <= 0 || !ReadChunks(file, uint64_t(length), PngHeadUse::kRead))
            return kStatusNotLoaded;
        return ReadHead(image);
    }

    int ReadRewrite(uint64_t maxBytes, Exiv2::Image::AutoPtr& image) override {
        if (!ReadChunks(source_, length_, PngHeadUse::kRewrite))
            return ReadWholeHead(maxBytes, image);
        // What cannot be read whole cannot be kept, nor a packet kept in step
        // with the edit (its copies of the fields edited).
        if (unread_ != PngTextLoss::kNone) {
            errno = unread_ == PngTextLoss::kTooLong ? EFBIG : EBADMSG;
            return kStatusNotLoaded;
        }
        // Without picture data the head is the whole file.
        return ReadHead(image);
    }

    bool WriteRewrite(const char16_t* path, const uint8_t* bytes, size_t size, const RewritePacket& packet) override {
        // The chunks kept from exiv2 go back as the file has them, the XMP
        // chunks unless the packet was replaced (exiv2 wrote the new one).
        std::vector<uint8_t> kept = keptChunks_;
        if (!packet.replaced)
            kept.insert(kept.end(), xmpChunks_.begin(), xmpChunks_.end());
        std::vector<uint8_t> placed;
        if (!kept.empty() &&
            !ChangeResult(bytes, size, placed, [&](std::vector<uint8_t>& png) { return InsertPngChunks(png, kept); }))
            return false;
        if (HeadIsWhole())
            return WriteWhole(path, bytes, size);
        // The file's IDAT run takes the place of the empty IDAT exiv2 was given.
        std::vector<PngChunk> chunks;
        ListPngChunks(bytes, size, chunks);
        const auto idat = std::find_if(chunks.begin(), chunks.end(), [](const PngChunk& c) { return c.type == kChunkIdat; });
        if (idat == chunks.end() || idat->size != 12)
            return errno = EINVAL, false;
        const size_t after = idat->offset + idat->size;
        return WriteAroundData(path, bytes, idat->offset, bytes + after, size - after);
    }

    bool OpenEdit() override {
        int readError = 0;
        const PngReadAt read = plat::ReaderAt(source_, &readError);
        PngHead head;
        if (!ReadMetadataHead(read, length_, PngHeadUse::kRead, head))
            return Unwalked(head.fault, readError);
        chunks_ = std::move(head.chunks);
        for (size_t i = 0; i < chunks_.size(); ++i) {
            // The head lists its chunks of metadata, each within its bound,
            // and the first of the picture data.
            const PngChunk& c = chunks_[i];
            if (c.type == kChunkIdat)
                insertAt_ = c.offset;
            const bool wanted = (c.type == kChunkExif && exif_ < 0) || c.type == kChunkItxt ||
                                (IsPngTextChunk(c.type) && raw_ < 0);
            if (!wanted)
                continue;
            std::vector<uint8_t> data(c.size - 12);
            if (!read(c.offset + 8, data.size(), data.data()))
                return errno = readError ? readError : EIO, false;
            if (c.type == kChunkExif)
                TakeExif(int(i), data);
            else if (c.type == kChunkItxt && IsPngXmpData(data.data(), data.size()))
                TakeXmp(int(i), data);
            else if (raw_ < 0)
                TakeRawProfile(int(i), c.type, data);
        }
        if (insertAt_ == 0)
            insertAt_ = chunks_.back().offset;
        // An eXIf chunk that holds nothing is none: a new block takes its
        // place (a second would be one readers never read).
        if (exif_ >= 0 && block_.empty()) {
            emptyExif_ = exif_;
            exif_ = -1;
        }
        // The eXIf chunk is what readers take first; an older text serves
        // when there is none.
        if (exif_ < 0 && raw_ >= 0) {
            exif_ = raw_;
            prefix_ = rawPrefix_;
            block_ = std::move(rawBlock_);
        } else {
            raw_ = -1;
        }
        return OpenBlock(exif_ >= 0);
    }

    bool EditSplices(std::vector<ByteSplice>& splices) override {
        splices.clear();
        std::vector<ByteSplice> blockSplices;
        if (!Finished(tiff_.Finish(0x7FFFFFFF - prefix_.size(), blockSplices), MetadataEditRefusal::kTooLarge))
            return false;
        if (tiff_.Changed()) {
            std::vector<uint8_t> data = prefix_;
            const std::vector<uint8_t> block = ApplySplices(block_.data(), block_.size(), blockSplices);
            data.insert(data.end(), block.begin(), block.end());
            std::vector<uint8_t> chunk;
            if (raw_ >= 0) {
                const std::string text = EncodeRawProfile(rawName_, data);
                chunk = PngTextChunkWithText(chunks_[size_t(raw_)].type, rawData_.data(), rawData_.size(), text);
            } else {
                chunk = MakePngChunk(kChunkExif, data.data(), data.size());
            }
            if (chunk.empty())
                return Refuse(MetadataEditRefusal::kTooLarge);
            const int replaced = exif_ >= 0 ? exif_ : emptyExif_;
            if (replaced >= 0)
                splices.push_back({chunks_[size_t(replaced)].offset, chunks_[size_t(replaced)].size, std::move(chunk)});
            else
                splices.push_back({insertAt_, 0, std::move(chunk)});
        }
        for (const HeldPacket& packet : packets_) {
            if (!packet.changed)
                continue;
            std::vector<uint8_t> chunk =
                PngTextChunkWithText(kChunkItxt, packet.data.data(), packet.data.size(), packet.text);
            if (chunk.empty())
                return Refuse(MetadataEditRefusal::kTooLarge);
            const PngChunk& place = chunks_[size_t(packet.place)];
            splices.push_back({place.offset, place.size, std::move(chunk)});
        }
        std::sort(splices.begin(), splices.end(),
                  [](const ByteSplice& a, const ByteSplice& b) { return a.offset < b.offset; });
        return true;
    }

private:
    // The head into head_ (the IDAT run, to rewrite, left in the file), the
    // XMP chunks set apart with their packet read. False, with errno when
    // the file could not be read, when the bytes are no PNG this walks.
    bool ReadChunks(plat::CFile& file, uint64_t length, PngHeadUse use) {
        int readError = 0;
        const PngReadAt read = plat::ReaderAt(file, &readError);
        PngHead head;
        if (!ReadMetadataHead(read, length, use, head)) {
            if (readError)
                errno = readError;
            return false;
        }
        head_ = std::move(head.bytes);
        dataAt_ = head.dataAt;
        dataEnd_ = head.dataEnd;
        xmpChunks_ = std::move(head.xmpChunks);
        keptChunks_ = std::move(head.keptChunks);
        unread_ = head.unreadText;
        if (xmpChunks_.empty())
            return true;
        // The first packet is the file's, as exiv2 would take it.
        const size_t dataLength = plat::GetBE32(xmpChunks_.data());
        packetHeld_ = true;
        switch (ReadPngXmpPacket(xmpChunks_.data() + 8, dataLength, kMaxXmpPacketBytes, packet_)) {
        case PngXmpRead::kPacket:
            break;
        case PngXmpRead::kTooLong:
            unread_ = PngTextLoss::kTooLong;
            packetLeftOut_ = true;
            break;
        case PngXmpRead::kDamaged:
            // No reader can show it: it goes back as it is, and is told.
            packetLeftOut_ = true;
            break;
        }
        return true;
    }

    // A file the reading does not walk to IEND is refused: the reading
    // would not read what the edit writes.
    bool Unwalked(PngHeadFault fault, int readError) {
        switch (fault) {
        case PngHeadFault::kDamaged:
            return Refuse(MetadataEditRefusal::kChunksUnreadable);
        case PngHeadFault::kTooManyChunks:
        case PngHeadFault::kTooLarge:
            return Refuse(MetadataEditRefusal::kTooMuchMetadata);
        case PngHeadFault::kNone:
        case PngHeadFault::kNotRead:
            break;
        }
        errno = readError ? readError : EIO;
        return false;
    }

    void TakeExif(int index, const std::vector<uint8_t>& data) {
        const size_t skip = ExifIdBytes(data);
        exif_ = index;
        prefix_.assign(data.begin(), data.begin() + std::ptrdiff_t(skip));
        block_.assign(data.begin() + std::ptrdiff_t(skip), data.end());
    }

    void TakeXmp(int index, std::vector<uint8_t>& data) {
        // One that does not inflate no reader shows: it stays as it is.
        std::string packet;
        const PngXmpRead read = ReadPngXmpPacket(data.data(), data.size(), kMaxXmpPacketBytes, packet);
        packetTooLong_ = packetTooLong_ || read == PngXmpRead::kTooLong;
        if (read == PngXmpRead::kPacket)
            packets_.push_back({index, std::move(packet), std::move(data)});
    }

    void TakeRawProfile(int index, uint32_t type, std::vector<uint8_t>& data) {
        const auto named = [&](const char* name) {
            return data.size() > std::strlen(name) && std::memcmp(data.data(), name, std::strlen(name) + 1) == 0;
        };
        std::string text;
        if (std::none_of(std::begin(kRawProfileKeywords), std::end(kRawProfileKeywords), named) ||
            !ReadPngText(type, data.data(), data.size(), 2 * kMaxHeadBytes + kMaxHeadBytes / 8, text))
            return;
        std::vector<uint8_t> bytes;
        if (!DecodeRawProfile(text, rawName_, bytes))
            return;
        const size_t skip = ExifIdBytes(bytes);
        if (!TiffBlockNamesDirectory(bytes.data() + skip, bytes.size() - skip))
            return;
        raw_ = index;
        rawData_ = std::move(data);
        rawPrefix_.assign(bytes.begin(), bytes.begin() + std::ptrdiff_t(skip));
        rawBlock_.assign(bytes.begin() + std::ptrdiff_t(skip), bytes.end());
    }

    // The rewrite's chunks set apart from exiv2, as the file has them.
    std::vector<uint8_t> xmpChunks_, keptChunks_;
    // Metadata that could not be read whole (a packet or text inflating past
    // kMaxXmpPacketBytes, a text that does not inflate).
    PngTextLoss unread_ = PngTextLoss::kNone;

    // The edit's chunks, as the head lists them.
    std::vector<PngChunk> chunks_;
    uint64_t insertAt_ = 0;  // where a new eXIf chunk goes: before the picture data
    int exif_ = -1, raw_ = -1;
    int emptyExif_ = -1;  // an eXIf chunk of no block, which a new one replaces
    std::vector<uint8_t> prefix_;
    std::string rawName_;
    std::vector<uint8_t> rawData_, rawPrefix_, rawBlock_;
};

}  // namespace
}  // namespace png_format

bool IsPngStart(const uint8_t* start, size_t size) {
    return size >= sizeof kPngSignature && std::equal(start, start + sizeof kPngSignature, kPngSignature);
}

std::unique_ptr<CMetadataFormat> NewPngFormat() {
    return std::make_unique<png_format::CPngFormat>();
}
