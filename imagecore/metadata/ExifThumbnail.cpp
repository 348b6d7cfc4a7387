#include "imagecore/metadata/ExifThumbnail.h"

#include "imagecore/metadata/ExifProperties.h"

#include <exiv2/error.hpp>
#include <exiv2/exif.hpp>

#include <cstring>

bool ReadExifThumbnail(const uint8_t* block, size_t size, std::vector<uint8_t>* jpeg) {
    if (!jpeg)
        return false;
    jpeg->clear();
    if (!block || size < 8 || size > UINT32_MAX)
        return false;
    InitialiseExiv2();  // a damaged block only means "no thumbnail": nothing is logged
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
