// The formats' common ground: the table that chooses a file's format by its
// content, and what a file of no known format gets (exiv2 reads and writes it
// whole; it is not edited), which the formats fall back on.
#include "imagecore/metadata/MetadataFormat.h"

#include "imagecore/codecs/CxFile.h"
#include "imagecore/metadata/ExifPropertiesDetail.h"
#include "imagecore/metadata/JpegFormat.h"
#include "imagecore/metadata/PngFormat.h"
#include "imagecore/metadata/TiffFormat.h"
#include "imagecore/metadata/XmpTextEdit.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <iterator>

namespace metadata_format {
namespace {

constexpr size_t kCopyBlockBytes = size_t(1) << 20;
constexpr size_t kStartBytes = 8;

// What the EXIF standard asks of every EXIF directory: the version of the
// standard the block follows and the Flashpix version.
constexpr ExifDirectoryEntry kExifVersion = {36864, {'0', '2', '3', '2'}};
constexpr ExifDirectoryEntry kFlashpixVersion = {40960, {'0', '1', '0', '0'}};

// A file seen up to `end`: in a JPEG exiv2 reads a sparse or preallocated
// tail a byte at a time looking for the next marker. Once the thread is told
// to stop, the file gives nothing more, and exiv2 meets its end.
class BoundedFileIo : public Exiv2::FileIo {
public:
    BoundedFileIo(const std::string& path, int64_t end) : Exiv2::FileIo(path), end_(end) {}
    Exiv2::DataBuf read(long count) override { return Exiv2::FileIo::read(Clamp(count)); }
    long read(Exiv2::byte* buffer, long count) override { return Exiv2::FileIo::read(buffer, Clamp(count)); }
    int getb() override { return Clamp(1) ? Exiv2::FileIo::getb() : EOF; }
    size_t size() const override { return size_t(std::min<int64_t>(int64_t(Exiv2::FileIo::size()), end_)); }
    bool eof() const override { return Exiv2::FileIo::eof() || tell() >= end_ || CxStopRequested(); }

private:
    long Clamp(long count) const {
        return CxStopRequested() ? 0 : long(std::clamp<int64_t>(end_ - tell(), 0, std::max(count, 0L)));
    }
    int64_t end_;
};

bool AnyStart(const uint8_t*, size_t) {
    return true;
}

std::unique_ptr<CMetadataFormat> NewOtherFormat() {
    return std::make_unique<CMetadataFormat>();
}

// Each format by how its files start, and whether it carries EXIF here (a
// result of it gets the photo's, an edit writes into it): a new format is
// one class and one row. The reading, the rewrite, the edit and the choice
// of what a result carries all go by this table, so they agree on every file.
struct FormatRow {
    bool (*starts)(const uint8_t* start, size_t size);
    std::unique_ptr<CMetadataFormat> (*make)();
    bool carriesExif;
};
constexpr FormatRow kFormats[] = {
    {IsJpegStart, NewJpegFormat, true},
    {IsPngStart, NewPngFormat, true},
    {IsTiffStart, NewTiffFormat, true},
    // Any other file: exiv2 reads it whole; nothing is written into it.
    {AnyStart, NewOtherFormat, false},
};

const FormatRow& RowOf(const uint8_t* start, size_t size) {
    for (const FormatRow& row : kFormats)
        if (row.starts(start, size))
            return row;
    return kFormats[std::size(kFormats) - 1];
}

}  // namespace
}  // namespace metadata_format

std::unique_ptr<CMetadataFormat> MetadataFormatOf(const uint8_t* start, size_t size) {
    using namespace metadata_format;
    std::unique_ptr<CMetadataFormat> format = RowOf(start, size).make();
    format->start_.assign(start, start + std::min(size, kStartBytes));
    return format;
}

bool CarriesExif(const char16_t* path) {
    using namespace metadata_format;
    plat::CFile file;
    if (!path || !file.Open(path, plat::CFile::modeRead))
        return true;
    uint8_t start[kStartBytes] = {};
    return RowOf(start, file.Read(start, sizeof start)).carriesExif;
}

CMetadataFormat::~CMetadataFormat() = default;

int CMetadataFormat::ReadFromFile(const std::string& name, int64_t end, Exiv2::Image::AutoPtr& image) {
    using namespace metadata_format;
    Exiv2::BasicIo::AutoPtr io(new BoundedFileIo(name, end));
    return Guarded([&] { return ReadInto(image, Exiv2::ImageFactory::open(io)); });
}

int CMetadataFormat::ReadView(plat::CFile&, int64_t, const std::string& name, Exiv2::Image::AutoPtr& image) {
    if (CxStopRequested())
        return kStatusNotLoaded;
    return ReadFromFile(name, INT64_MAX, image);
}

int CMetadataFormat::ReadHead(Exiv2::Image::AutoPtr& image) {
    if (head_.empty() || head_.size() > size_t(LONG_MAX))
        return kStatusNotLoaded;
    return Guarded([&] { return ReadInto(image, Exiv2::ImageFactory::open(head_.data(), long(head_.size()))); });
}

int CMetadataFormat::ReadRewrite(uint64_t, Exiv2::Image::AutoPtr&) {
    // exiv2's writers of other formats are not given a file to rewrite: one
    // crashes on an EPS named as a JPEG, and nothing the program writes is
    // other than a JPEG, PNG or TIFF.
    errno = EINVAL;
    return kStatusRefused;
}

int CMetadataFormat::ReadWholeHead(uint64_t maxBytes, Exiv2::Image::AutoPtr& image) {
    return ReadWhole(maxBytes) ? ReadHead(image) : kStatusNotLoaded;
}

bool CMetadataFormat::ReadWhole(uint64_t maxBytes) {
    head_.clear();
    dataAt_ = dataEnd_ = 0;
    if (length_ > maxBytes || length_ > uint64_t(LONG_MAX)) {
        errno = EFBIG;
        return false;
    }
    return ReadSource(0, size_t(length_), head_);
}

void CMetadataFormat::ReleaseHead(const uint8_t* written) {
    if (written != head_.data())
        std::vector<uint8_t>().swap(head_);
}

bool CMetadataFormat::TakePacket(std::string& packet) {
    if (!packetHeld_)
        return false;
    packet = std::move(packet_);
    packetHeld_ = false;
    return true;
}

bool CMetadataFormat::HeadExtension(const std::string&, std::string&) const {
    return false;
}

std::vector<ExifDirectoryEntry> CMetadataFormat::NewExifDirectoryEntries() const {
    using namespace metadata_format;
    return {kExifVersion, kFlashpixVersion};
}

void CMetadataFormat::Attach(plat::CFile file, uint64_t length) {
    source_ = std::move(file);
    length_ = length;
}

bool CMetadataFormat::ReadSource(uint64_t offset, size_t count, std::vector<uint8_t>& out) {
    const size_t at = out.size();
    out.resize(at + count);
    if (source_.Seek(int64_t(offset), plat::CFile::begin) < 0 || source_.Read(out.data() + at, count) != count) {
        errno = source_.LastError() ? source_.LastError() : EIO;
        out.resize(at);
        return false;
    }
    return true;
}

bool CMetadataFormat::WriteRewrite(const char16_t* path, const uint8_t* bytes, size_t size, const RewritePacket&) {
    return WriteWhole(path, bytes, size);
}

bool CMetadataFormat::WriteWhole(const char16_t* path, const uint8_t* bytes, size_t size) {
    return plat::WriteFileAtomic(path, bytes, size);
}

bool CMetadataFormat::WriteAroundData(const char16_t* path, const uint8_t* before, size_t beforeSize,
                                      const uint8_t* after, size_t afterSize, const std::vector<TiffSpan>& clear) {
    using namespace metadata_format;
    plat::CAtomicFile out;
    // The cause the file system gave, if any, survives the clean-up.
    const auto failed = [&](const plat::CFile& file) {
        const int cause = file.LastError() ? file.LastError() : errno;
        out.Abandon();
        errno = cause;
        return false;
    };
    errno = 0;
    if (!out.Open(path) || !out.Write(before, beforeSize))
        return failed(out.File());
    std::vector<uint8_t> block;
    for (uint64_t at = dataAt_; at < dataEnd_; at += block.size()) {
        block.clear();
        if (!ReadSource(at, size_t(std::min<uint64_t>(kCopyBlockBytes, dataEnd_ - at)), block))
            return failed(source_);
        ClearTiffSpans(clear, at, block.data(), block.size());
        if (!out.Write(block.data(), block.size()))
            return failed(out.File());
    }
    if (!out.Write(after, afterSize) || !out.Commit())
        return failed(out.File());
    return true;
}

bool CMetadataFormat::OpenEdit() {
    return Refuse(MetadataEditRefusal::kNotEditable);
}

std::vector<std::string> CMetadataFormat::EditPackets() {
    return {};
}

void CMetadataFormat::SetEditPacket(size_t, const std::string&) {}

bool CMetadataFormat::FixEditPackets(const XmpPropertyFix* fixes, size_t count, bool* changed) {
    std::vector<std::string> packets = EditPackets();
    return FixPackets(packets, 0, fixes, count, changed);
}

bool CMetadataFormat::EditSplices(std::vector<ByteSplice>& splices) {
    splices.clear();
    return Refuse(MetadataEditRefusal::kNotEditable);
}

bool CMetadataFormat::Opened(TiffEditOpen opened) {
    switch (opened) {
    case TiffEditOpen::kOpened:
        return true;
    case TiffEditOpen::kBigTiff:
        return Refuse(MetadataEditRefusal::kBigTiff);
    case TiffEditOpen::kNotTiff:
        return Refuse(MetadataEditRefusal::kBlockNotTiff);
    case TiffEditOpen::kFirstDirectoryUnreadable:
        break;
    }
    return Refuse(MetadataEditRefusal::kFirstDirectoryUnreadable);
}

bool CMetadataFormat::FixPackets(std::vector<std::string>& packets, size_t first, const XmpPropertyFix* fixes,
                                 size_t count, bool* changed) {
    if (packetTooLong_)
        return Refuse(MetadataEditRefusal::kPacketTooLong);
    for (size_t i = first; i < packets.size(); ++i) {
        bool fixed = false;
        if (!FixText(packets[i], fixes, count, &fixed))
            return false;
        if (fixed) {
            SetEditPacket(i, packets[i]);
            *changed = true;
        }
    }
    return true;
}

bool CMetadataFormat::FixText(std::string& packet, const XmpPropertyFix* fixes, size_t count, bool* changed) {
    switch (EditXmpPacketText(packet, fixes, count)) {
    case XmpTextEdit::kUnchanged:
        return true;
    case XmpTextEdit::kChanged:
        *changed = true;
        return true;
    case XmpTextEdit::kUnreadable:
        break;
    }
    return Refuse(MetadataEditRefusal::kPacketUnreadable);
}

bool CMetadataFormat::Finished(TiffEditFinish result, MetadataEditRefusal full) {
    switch (result) {
    case TiffEditFinish::kDone:
        return true;
    case TiffEditFinish::kTooLarge:
        return Refuse(full);
    case TiffEditFinish::kNamesPastEnd:
        return Refuse(MetadataEditRefusal::kNamesPastEnd);
    case TiffEditFinish::kPictureFarPastEnd:
        return Refuse(MetadataEditRefusal::kPictureFarPastEnd);
    case TiffEditFinish::kUnplaceable:
        break;
    }
    return Refuse(MetadataEditRefusal::kUnplaceable);
}

std::vector<std::string> CHeldBlockFormat::EditPackets() {
    std::vector<std::string> texts;
    for (const HeldPacket& packet : packets_)
        texts.push_back(packet.text);
    return texts;
}

void CHeldBlockFormat::SetEditPacket(size_t index, const std::string& packet) {
    packets_[index].text = packet;
    packets_[index].changed = true;
}

bool CHeldBlockFormat::OpenBlock(bool found) {
    if (!found) {
        tiff_.OpenNew(false);
        block_ = CTiffEdit::HeaderBytes(false);
        return true;
    }
    return Opened(tiff_.Open(TiffMemoryRead(block_.data(), block_.size()), block_.size(), 4 * block_.size() + 4096,
                             TiffEditStructure::kBlock));
}

const CHeldBlockFormat::HeldPacket* CHeldBlockFormat::ChangedPacket(int place) const {
    for (const HeldPacket& packet : packets_)
        if (packet.place == place && packet.changed)
            return &packet;
    return nullptr;
}
