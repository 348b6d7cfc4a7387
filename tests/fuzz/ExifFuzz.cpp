// The EXIF block and XMP packet of a JPEG, PNG or TIFF file, with the extension of a
// packet too long for one segment (joined when a write needs the whole
// packet, split at write): read into a record, edited in place (a field
// changed, written into the file's own structures by its content) and
// written back as a converted result, copied into the file as into a result
// (the extension joined from the file), and read again; and the embedded
// thumbnail the block may carry. A PNG is edited only where the reading
// reads it: the field edited in place is read back.
// Replays shared bad input: jpg png tif
#include "FuzzFiles.h"

#include "imagecore/metadata/ExifData.h"
#include "imagecore/metadata/ExifThumbnail.h"
#include "imagecore/metadata/PngChunks.h"
#include "imagecore/OwnedString.h"

#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<uint8_t> thumbnail;
    ReadExifThumbnail(data, size, &thumbnail);
    const bool png = size >= sizeof kPngSignature && std::memcmp(data, kPngSignature, sizeof kPngSignature) == 0;
    // The bytes decide the layout a rewrite reads (JPEG segments, PNG
    // chunks, the TIFF directory tree) and whether the file carries EXIF,
    // whatever its name says.
    for (const char* ext : {"jpg", "png", "tif"}) {
        const std::u16string path = fuzz::WriteInput(data, size, ext);
        if (path.empty())
            return 0;
        for (ExifWriteKind kind : {EXIF_WRITE_IN_PLACE, EXIF_WRITE_CONVERTED}) {
            CExifData record;
            InitExifData(&record);
            const bool read = ReadExif(&record, path.c_str());
            if (kind == EXIF_WRITE_IN_PLACE)
                SetOwnedString(&record.artist, u"Someone who edits");
            if (read && WriteExif(path.c_str(), &record, kind)) {
                CExifData again;
                InitExifData(&again);
                ReadExif(&again, path.c_str());
                if (png && kind == EXIF_WRITE_IN_PLACE &&
                    (!again.artist || std::u16string_view(again.artist) != u"Someone who edits"))
                    std::abort();  // a PNG edited where its reading does not read it
                ReleaseExifData(&again);
            }
            ReleaseExifData(&record);
        }
        CExifData record;
        InitExifData(&record);
        if (ReadExif(&record, path.c_str()))
            WriteExifTags(&record, path.c_str());
        ReleaseExifData(&record);
    }
    return 0;
}
