// The property view's writing: what a rewrite reads of the file (a JPEG's
// segments before its scan, a PNG's chunks but its picture data, else the
// whole file), the write by exiv2 checked for lost items, and the result
// committed over the file with the picture data copied from it.
#include "imagecore/metadata/ExifPropertiesDetail.h"

#include "imagecore/JpegSegments.h"
#include "imagecore/MpoFile.h"
#include "imagecore/codecs/CxFile.h"
#include "imagecore/metadata/PngChunks.h"
#include "imagecore/metadata/TiffEdit.h"
#include "platform/ByteOrder.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

namespace {

constexpr size_t kCopyBlockBytes = size_t(1) << 20;
const uint8_t kJpegEnd[2] = {0xFF, 0xD9};

// What the EXIF standard asks of every EXIF directory, written by the file's
// writer rather than copied: the version of the standard the block follows,
// the Flashpix version, and in a JPEG the order of its components (Y, Cb, Cr).
constexpr uint32_t kTagExifVersion = 36864;
constexpr uint32_t kTagFlashpixVersion = 40960;
constexpr uint32_t kTagComponentsConfiguration = 37121;
const uint8_t kExifVersion[4] = {'0', '2', '3', '2'};
const uint8_t kFlashpixVersion[4] = {'0', '1', '0', '0'};
const uint8_t kJpegComponents[4] = {1, 2, 3, 0};

bool HasExifDirectory(const Exiv2::ExifData& exif) {
    for (const Exiv2::Exifdatum& datum : exif)
        if (datum.groupName() == kGroupExif)
            return true;
    return false;
}

// Adds what the standard asks of a new EXIF directory when the block has one.
void CompleteNewExifDirectory(Exiv2::Image& image) {
    Exiv2::ExifData& exif = image.exifData();
    if (!HasExifDirectory(exif))
        return;
    const auto addMissing = [&](uint32_t tag, const uint8_t(&bytes)[4]) {
        const Exiv2::ExifKey key(uint16_t(tag), kGroupExif);
        if (exif.findKey(key) != exif.end())
            return;
        Exiv2::DataValue value(Exiv2::undefined);
        value.read(bytes, sizeof bytes);
        exif.add(key, &value);
    };
    addMissing(kTagExifVersion, kExifVersion);
    addMissing(kTagFlashpixVersion, kFlashpixVersion);
    if (IsJpeg(image))
        addMissing(kTagComponentsConfiguration, kJpegComponents);
}

}  // namespace

// A JPEG's EXIF segment whose TIFF block has no readable first directory
// (a bad byte-order mark, or the directory at or past the block's end) holds
// nothing, yet exiv2 refuses the whole file for it. Removes the first such
// segment; true when one was removed.
bool DropEntrylessExifSegment(std::vector<uint8_t>& jpeg) {
    std::vector<JpegSegment> segments;
    ListJpegSegments(jpeg.data(), jpeg.size(), segments);
    for (const JpegSegment& segment : segments) {
        const uint8_t* body = jpeg.data() + segment.offset + 4;
        const size_t bodySize = segment.size - 4;
        if (segment.marker != 0xE1 || bodySize < 6 || std::memcmp(body, "Exif\0\0", 6) != 0)
            continue;
        const bool readable = TiffBlockNamesDirectory(body + 6, bodySize - 6);
        if (readable)
            return false;
        jpeg.erase(jpeg.begin() + std::ptrdiff_t(segment.offset),
                   jpeg.begin() + std::ptrdiff_t(segment.offset + segment.size));
        return true;
    }
    return false;
}

int CExifPropertyImage::Impl::ReadJpegPastEntrylessExif(plat::CFile& file, uint64_t length) {
    size_t scanAt = 0;
    if (!::ReadJpegHead(file, length, kMaxHeadBytes, fileBytes, scanAt) || !DropEntrylessExifSegment(fileBytes)) {
        fileBytes.clear();
        return kStatusNotLoaded;
    }
    fileBytes.insert(fileBytes.end(), std::begin(kJpegEnd), std::end(kJpegEnd));
    return ReadInto(image, Exiv2::ImageFactory::open(fileBytes.data(), long(fileBytes.size())));
}

bool CExifPropertyImage::Impl::ReadSource(uint64_t offset, size_t count, std::vector<uint8_t>& out) {
    const size_t at = out.size();
    out.resize(at + count);
    if (source.Seek(int64_t(offset), plat::CFile::begin) < 0 || source.Read(out.data() + at, count) != count) {
        errno = source.LastError() ? source.LastError() : EIO;
        out.resize(at);
        return false;
    }
    return true;
}

bool CExifPropertyImage::Impl::ReadJpegHead() {
    size_t scanAt = 0;
    if (!::ReadJpegHead(source, sourceLength, kMaxHeadBytes, fileBytes, scanAt))
        return false;
    fileBytes.insert(fileBytes.end(), std::begin(kJpegEnd), std::end(kJpegEnd));
    dataAt = scanAt;
    dataEnd = sourceLength;
    layout = kJpegHead;
    return true;
}

bool CExifPropertyImage::Impl::ReadForRewrite(const char16_t* path, uint64_t maxBytes) {
    if (!source.Open(path, plat::CFile::modeRead)) {
        errno = source.LastError();
        return false;
    }
    const int64_t length = source.GetLength();
    if (length <= 0)
        return false;
    sourceLength = uint64_t(length);
    uint8_t magic[2] = {};
    if (source.Read(magic, 2) == 2 && magic[0] == 0xFF && magic[1] == 0xD8 && ReadJpegHead())
        return true;
    layout = kWhole;
    dataAt = dataEnd = 0;
    if (magic[0] == kPngSignature[0] && ReadPng(source, sourceLength, PngHeadUse::kRewrite)) {
        // What cannot be read whole cannot be kept, nor a packet kept in
        // step with the edit (its copies of the fields edited).
        if (pngUnread != PngTextLoss::kNone)
            return errno = pngUnread == PngTextLoss::kTooLong ? EFBIG : EBADMSG, false;
        // Without picture data the head is the whole file.
        layout = dataAt != 0 ? kPngChunks : kWhole;
        return true;
    }
    layout = kWhole;
    dataAt = dataEnd = 0;
    if ((magic[0] == 'I' || magic[0] == 'M') && ReadTiffDirectories())
        return true;
    layout = kWhole;
    dataAt = dataEnd = 0;
    tiffOwn.clear();
    tiffClear.clear();
    pngXmpChunks.clear();
    pngKeptChunks.clear();
    fileBytes.clear();
    if (sourceLength > maxBytes || sourceLength > uint64_t(LONG_MAX)) {
        errno = EFBIG;
        return false;
    }
    return ReadSource(0, size_t(sourceLength), fileBytes);
}

bool CExifPropertyImage::Impl::FollowMpoIndex(const uint8_t* head, size_t size, std::vector<uint8_t>& moved) {
    moved.clear();
    MpoIndex index;
    if (FindMpoIndex(head, size, &index) != MpoIndexFound::kFound)
        return true;
    // The index as the file has it (what was given to exiv2 is gone, and may
    // have lost an empty segment), and where the first picture ends there.
    std::vector<uint8_t> sourceHead;
    if (!ReadSource(0, size_t(dataAt), sourceHead))
        return false;
    sourceHead.insert(sourceHead.end(), std::begin(kJpegEnd), std::end(kJpegEnd));
    JpegFileBytes file(source);
    uint64_t pictureEnd = 0;
    if (FindMpoIndex(sourceHead.data(), sourceHead.size(), &index) != MpoIndexFound::kFound ||
        !FindJpegPictureEnd(file, sourceLength, &pictureEnd) || pictureEnd < dataAt)
        return true;
    moved.assign(head, head + size);
    size_t at = 0, count = 0;
    if (MoveMpoIndex(index, pictureEnd, moved.data(), moved.size(), pictureEnd - dataAt + size, &at, &count))
        return true;
    moved.clear();
    // Without pictures after this one the index names none the edit could lose.
    return pictureEnd == sourceLength || (errno = EBADMSG, false);
}

bool CExifPropertyImage::Impl::WriteResult(const char16_t* path, const uint8_t* bytes, size_t size) {
    if (layout == kWhole)
        return plat::WriteFileAtomic(path, bytes, size);
    // Where the picture data goes in what exiv2 wrote.
    size_t before = 0, after = 0;
    std::vector<uint8_t> tiffHead, tiffTail, movedHead;
    if (layout == kTiffTree) {
        if (!TiffResult(bytes, size, tiffHead, tiffTail))
            return false;
        bytes = tiffHead.data();
        before = after = size = tiffHead.size();
    } else if (layout == kJpegHead) {
        std::vector<JpegSegment> segments;
        if (!ListJpegSegments(bytes, size, segments, &before))
            return errno = EINVAL, false;
        after = size;
        if (!FollowMpoIndex(bytes, before, movedHead))
            return false;
        if (!movedHead.empty())
            bytes = movedHead.data();
    } else {
        std::vector<PngChunk> chunks;
        ListPngChunks(bytes, size, chunks);
        const auto idat = std::find_if(chunks.begin(), chunks.end(),
                                       [](const PngChunk& c) { return c.type == PngChunkType("IDAT"); });
        if (idat == chunks.end() || idat->size != 12)
            return errno = EINVAL, false;
        before = idat->offset;
        after = idat->offset + idat->size;
    }
    plat::CAtomicFile out;
    // The cause the file system gave, if any, survives the clean-up.
    const auto failed = [&](const plat::CFile& file) {
        const int cause = file.LastError() ? file.LastError() : errno;
        out.Abandon();
        errno = cause;
        return false;
    };
    errno = 0;
    if (!out.Open(path) || !out.Write(bytes, before))
        return failed(out.File());
    std::vector<uint8_t> block;
    for (uint64_t at = dataAt; at < dataEnd; at += block.size()) {
        block.clear();
        if (!ReadSource(at, size_t(std::min<uint64_t>(kCopyBlockBytes, dataEnd - at)), block))
            return failed(source);
        ClearTiffSpans(tiffClear, at, block.data(), block.size());
        if (!out.Write(block.data(), block.size()))
            return failed(out.File());
    }
    if (!out.Write(bytes + after, size - after) || !out.Write(tiffTail.data(), tiffTail.size()) || !out.Commit())
        return failed(out.File());
    return true;
}

bool CExifPropertyImage::LoadForRewrite(const char16_t* path, uint64_t maxBytes) {
    impl_->Reset();
    std::vector<uint8_t>& bytes = impl_->fileBytes;
    // exiv2 reads the block in place and copies it on its first write.
    const auto readBytes = [&] { return ReadInto(impl_->image, Exiv2::ImageFactory::open(bytes.data(), long(bytes.size()))); };
    lastStatus_ = path ? Guarded([&] {
        if (!impl_->ReadForRewrite(path, maxBytes) || bytes.empty() || bytes.size() > size_t(LONG_MAX))
            return kStatusNotLoaded;
        return readBytes();
    }) : kStatusNotLoaded;
    // An EXIF segment without entries loses nothing when it goes: the write
    // then makes a new one.
    if (lastStatus_ > 0 && DropEntrylessExifSegment(bytes))
        lastStatus_ = Guarded(readBytes);
    if (lastStatus_ != 0) {
        impl_->Reset();
        return false;
    }
    // The packet goes back as the file has it unless it is replaced.
    impl_->image->writeXmpFromPacket(true);
    impl_->hadExifDirectory = HasExifDirectory(impl_->image->exifData());
    Guarded([&] {
        impl_->NoteFileExtension();
        return 0;
    });
    return true;
}

bool CExifPropertyImage::Save(const char16_t* path) {
    if (!impl_->image.get() || !impl_->source.IsOpen() || !path) {
        lastStatus_ = kStatusNotLoaded;
        return false;
    }
    lastStatus_ = Guarded([&] {
        if (!impl_->hadExifDirectory)
            CompleteNewExifDirectory(*impl_->image);
        // exiv2 drops large items (and then the thumbnail) rather than fail
        // when a JPEG's EXIF segment would overflow.
        impl_->image->writeMetadata();
        Exiv2::BasicIo& io = impl_->image->io();
        if (io.open() != 0)
            return kStatusWriteFailed;
        Exiv2::IoCloser closer(io);
        const long size = io.size();
        const uint8_t* written = size > 0 ? io.mmap() : nullptr;
        if (!written)
            return kStatusWriteFailed;
        // Once exiv2 has its own copy, what was read goes before the result
        // is looked at, so a whole file is held twice at most. A write that
        // changed nothing (a TIFF's, whose directories exiv2 finds as they
        // should be) leaves exiv2 reading what was read.
        if (written != impl_->fileBytes.data())
            std::vector<uint8_t>().swap(impl_->fileBytes);
        std::vector<uint8_t> placed;
        if (IsJpeg(*impl_->image) && impl_->packetReplaced) {
            placed.assign(written, written + size);
            if (!impl_->PlaceExtension(placed))
                return kStatusWriteFailed;
        }
        const uint8_t* bytes = placed.empty() ? written : placed.data();
        size_t byteCount = placed.empty() ? size_t(size) : placed.size();
        // A PNG's chunks kept from exiv2 go back as the file has them, the
        // XMP chunks unless the packet was replaced (exiv2 wrote the new one).
        std::vector<uint8_t> kept = impl_->pngKeptChunks;
        if (!impl_->packetReplaced)
            kept.insert(kept.end(), impl_->pngXmpChunks.begin(), impl_->pngXmpChunks.end());
        if (!kept.empty()) {
            placed.assign(bytes, bytes + byteCount);
            if (!InsertPngChunks(placed, kept))
                return kStatusWriteFailed;
            bytes = placed.data();
            byteCount = placed.size();
        }
        return impl_->WriteResult(path, bytes, byteCount) ? 0 : kStatusWriteFailed;
    });
    return lastStatus_ == 0;
}
