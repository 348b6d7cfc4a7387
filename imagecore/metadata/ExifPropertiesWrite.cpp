// The property view's rewrite: what its format gives exiv2 of the file (a
// JPEG's segments before its scan, a PNG's chunks but its picture data, a
// TIFF's directory tree, else the whole file), the write by exiv2, and the
// result put back by the format with the picture data copied from the file.
#include "imagecore/metadata/ExifPropertiesDetail.h"

#include <cerrno>
#include <iterator>

namespace {

bool HasExifDirectory(const Exiv2::ExifData& exif) {
    for (const Exiv2::Exifdatum& datum : exif)
        if (datum.groupName() == kGroupExif)
            return true;
    return false;
}

// Adds what the standard asks of a new EXIF directory when the block has one.
void CompleteNewExifDirectory(Exiv2::Image& image, const std::vector<ExifDirectoryEntry>& entries) {
    Exiv2::ExifData& exif = image.exifData();
    if (!HasExifDirectory(exif))
        return;
    for (const ExifDirectoryEntry& entry : entries) {
        const Exiv2::ExifKey key(entry.tag, kGroupExif);
        if (exif.findKey(key) != exif.end())
            continue;
        Exiv2::DataValue value(Exiv2::undefined);
        value.read(entry.value, sizeof entry.value);
        exif.add(key, &value);
    }
}

}  // namespace

int CExifPropertyImage::Impl::ReadForRewrite(const char16_t* path, uint64_t maxBytes) {
    plat::CFile file;
    if (!file.Open(path, plat::CFile::modeRead)) {
        errno = file.LastError();
        return kStatusNotLoaded;
    }
    const int64_t length = file.GetLength();
    if (length <= 0)
        return kStatusNotLoaded;
    uint8_t start[8] = {};
    format = MetadataFormatOf(start, file.Read(start, sizeof start));
    format->Attach(std::move(file), uint64_t(length));
    const int status = format->ReadRewrite(maxBytes, image);
    TakeFormatPacket();
    return status;
}

bool CExifPropertyImage::LoadForRewrite(const char16_t* path, uint64_t maxBytes) {
    impl_->Reset();
    lastStatus_ = path ? Guarded([&] { return impl_->ReadForRewrite(path, maxBytes); }) : kStatusNotLoaded;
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
    if (!impl_->image.get() || !impl_->format || !impl_->format->Attached() || !path) {
        lastStatus_ = kStatusNotLoaded;
        return false;
    }
    CMetadataFormat& format = *impl_->format;
    lastStatus_ = Guarded([&] {
        if (!impl_->hadExifDirectory)
            CompleteNewExifDirectory(*impl_->image, format.NewExifDirectoryEntries());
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
        format.ReleaseHead(written);
        RewritePacket packet;
        packet.replaced = impl_->packetReplaced;
        packet.extension = impl_->extension;
        packet.guid = impl_->guid;
        if (impl_->extensionJoined)
            packet.joined = impl_->fileExtension;
        return format.WriteRewrite(path, written, size_t(size), packet) ? 0 : kStatusWriteFailed;
    });
    return lastStatus_ == 0;
}
