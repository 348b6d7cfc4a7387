// The decode and encode dispatchers by format code, and the file, file-handle
// and memory entry points built on them. The codec of each format is a column
// of the format table (imagecore/ImageFormats.cpp).
#include "imagecore/codecs/CxImage.h"
#include "imagecore/ImageFormats.h"
#include "imagecore/codecs/CxIOFile.h"
#include "imagecore/codecs/CxMemFile.h"
#include "imagecore/codecs/CxRowSource.h"
#include "imagecore/PixelRecords.h"
#include "platform/File.h"
#include "platform/Path.h"

#include <cstdio>
#include <cstring>
#include <unistd.h>


// A format with no table row and one whose row has no decoder end alike, in the unsupported error
// with the stream unread.
bool CxImage::DecodeAs(CxFile* stream, int32_t format) {
    const ImageFormatRow* row = FindImageFormat(format);
    if (!row || !row->codec.decode) {
        SetError(kCxErrorUnsupported);
        return false;
    }
    return row->codec.decode(*this, stream);
}

bool CxImage::EncodeAs(CxFile* stream, int32_t format) {
    const ImageFormatRow* row = FindImageFormat(format);
    if (!row || !row->codec.encode) {
        SetError(kCxErrorUnsupported);
        return false;
    }
    return row->codec.encode(*this, stream);
}

// A null path or a file that won't open returns false without setting an error here; only the
// decode step can leave one.
bool CxImage::LoadFromPath(const char* path, int32_t format) {
    if (!path)
        return false;
    FILE* file = plat::OpenReadStream(plat::FromNativePath(path));
    if (!file)
        return false;
    bool ok = DecodeFromFileHandle(file, format);
    std::fclose(file);
    return ok;
}

// Row encoding has its own table column, so a format that EncodeAs accepts can still be refused
// here, before a row is pulled.
bool CxImage::EncodeRowsAs(CxFile* stream, int32_t format, CxRowSource& rows) {
    const ImageFormatRow* row = FindImageFormat(format);
    if (!row || !row->codec.encodeRows) {
        SetError(kCxErrorUnsupported);
        return false;
    }
    return row->codec.encodeRows(*this, stream, rows);
}

namespace {

// Written beside the target and renamed over it, so that a failed encode or
// write never destroys the file being replaced.
template <typename Encode>
bool EncodeToPath(CxImage& image, const char* path, Encode&& encode) {
    if (!path)
        return false;
    plat::CAtomicFile target;
    if (!target.Open(plat::FromNativePath(path)))
        return false;
    // The stdio stream gets a duplicate descriptor, so closing it below leaves the target's own
    // one open for Commit.
    int fd = ::dup(target.File().Descriptor());
    FILE* file = fd >= 0 ? ::fdopen(fd, "wb") : nullptr;
    if (!file) {
        // A failed fdopen does not take over the descriptor, so the duplicate is closed by hand.
        if (fd >= 0)
            ::close(fd);
        return false;
    }
    bool ok = false;
    {
        // The inner scope ends the wrapper before its FILE is closed.
        CxIOFile stream(file);
        ok = encode(&stream);
    }
    // Buffered bytes may reach the disk only in fclose, so a full disk can show up first here. It
    // also runs after a failed encode, to release the handle.
    bool closed = std::fclose(file) == 0;
    // A failed encode skips this and keeps its own error; a failed close skips Commit, leaving the
    // old file in place.
    if (ok && !(closed && target.Commit())) {
        image.SetError("Can't write file");
        ok = false;
    }
    return ok;  // an uncommitted target removes its temporary file
}

}  // namespace

bool CxImage::SaveToPath(const char* path, int32_t format) {
    return EncodeToPath(*this, path, [&](CxFile* stream) { return EncodeAs(stream, format); });
}

bool CxImage::SaveRowsToPath(const char* path, int32_t format, CxRowSource& rows) {
    return EncodeToPath(*this, path, [&](CxFile* stream) { return EncodeRowsAs(stream, format, rows); });
}

bool CxImage::DecodeFromFileHandle(FILE* file, int32_t format) {
    CxIOFile stream(file);
    return DecodeAs(&stream, format);
}

bool CxImage::EncodeToFileHandle(FILE* file, int32_t format) {
    CxIOFile stream(file);
    return EncodeAs(&stream, format);
}

bool CxImage::EncodeJpegToBuffer(uint8_t*& buffer, int32_t& size) {
    // The caller must pass a null pointer; a block it already holds is not overwritten.
    if (buffer)
        return false;
    CxMemFile stream;
    if (!stream.Open())
        return false;
    if (!EncodeAs(&stream, CXIMAGE_FORMAT_JPG))
        return false;  // the stream frees its block
    // Both outputs are set only after a successful encode.
    size = stream.Size();
    buffer = stream.GetBuffer(true);
    return true;
}

// The pixels are borrowed, so the record's block must outlive this source. A record without pixels
// becomes a 0 by 0 source.
CxRecordRows::CxRecordRows(const Bitmap32& record, bool withAlpha)
    : CxRowSource(record.pixels ? record.width : 0, record.pixels ? record.height : 0, withAlpha),
      pixels_(record.pixels) {}

const uint8_t* CxRecordRows::NextRow() {
    if (next_ >= height)
        return nullptr;
    // Rows are 4 bytes a pixel without padding: at width 100, row 2 starts at byte 800. The cast
    // comes first so the product is computed in size_t.
    return pixels_ + size_t(next_++) * width * 4;
}
