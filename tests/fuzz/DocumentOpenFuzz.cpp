// A picture file opened as a document (CZKDoc::OpenImage): its metadata read,
// the picture decoded into the first layer. The first byte chooses the
// extension, and so the loader; the rest is the file.
#include "FuzzFiles.h"

#include "imagecore/Document.h"

#include <iterator>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const char* const kExtensions[] = {"jpg", "png", "bmp", "tif", "gif", "tga", "pcx", "dng"};
    if (size == 0)
        return 0;
    const std::u16string path =
        fuzz::WriteInput(data + 1, size - 1, kExtensions[data[0] % std::size(kExtensions)]);
    if (path.empty())
        return 0;
    CZKDoc doc;
    doc.OpenImage(path.c_str());
    return 0;
}
