#include "imagecore/ExifThumbnail.h"

#include <exiv2/error.hpp>
#include <exiv2/exif.hpp>

#include <cstring>
#include <mutex>

namespace {

// exiv2 logs the faults of damaged blocks to stderr; here a fault only means
// "no thumbnail". The level is process-wide, so it is set once.
void SilenceExiv2Log() {
    static std::once_flag once;
    std::call_once(once, [] { Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute); });
}

}  // namespace

bool ReadExifThumbnail(const uint8_t* block, size_t size, std::vector<uint8_t>* jpeg) {
    if (!jpeg)
        return false;
    jpeg->clear();
    if (!block || size < 8 || size > UINT32_MAX)
        return false;
    SilenceExiv2Log();
    try {
        Exiv2::ExifData data;
        Exiv2::ExifParser::decode(data, block, uint32_t(size));
        Exiv2::ExifThumbC thumb(data);
        const char* mime = thumb.mimeType();
        if (!mime || std::strcmp(mime, "image/jpeg") != 0)
            return false;
        Exiv2::DataBuf bytes = thumb.copy();
        if (!bytes.pData_ || bytes.size_ <= 0)
            return false;
        jpeg->assign(bytes.pData_, bytes.pData_ + bytes.size_);
        return true;
    } catch (...) {
        // exiv2 reports damaged data by exception; nothing of it leaves here.
        jpeg->clear();
        return false;
    }
}
