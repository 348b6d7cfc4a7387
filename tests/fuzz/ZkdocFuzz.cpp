// Project files (.zkdoc): a metadata flag and one document record with its
// selection, saved areas and layers. A document that reads is written back,
// so that whatever the reader accepts the writer can take.
#include "imagecore/DocRecords.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    CRecordMemFile file(data, size);
    CZKDoc doc;
    uint32_t metadataFlag = 0;
    if (ReadProject(&file, &doc, &metadataFlag)) {
        CRecordMemFile out;
        doc.Serialize(&out, 0, 1);
    }
    return 0;
}
