// The property view's PNG: its head read for exiv2 in memory (PngChunks.h),
// the texts exiv2 would refuse the file for inflated or set apart, and its
// XMP packet read here from the chunks set apart, inflated up to the bound
// every packet has.
#include "imagecore/metadata/ExifPropertiesDetail.h"

#include "platform/ByteOrder.h"

#include <cerrno>

bool ReadPngMetadataHead(const PngReadAt& read, uint64_t length, PngHeadUse use, PngHead& head) {
    return ReadPngHead(read, length, kMaxHeadBytes, kMaxXmpPacketBytes, use, head);
}

bool CExifPropertyImage::Impl::ReadPng(plat::CFile& file, uint64_t length, PngHeadUse use) {
    int readError = 0;
    const PngReadAt read = plat::ReaderAt(file, &readError);
    PngHead head;
    if (!ReadPngMetadataHead(read, length, use, head)) {
        if (readError)
            errno = readError;
        return false;
    }
    fileBytes = std::move(head.bytes);
    dataAt = head.dataAt;
    dataEnd = head.dataEnd;
    pngXmpChunks = std::move(head.xmpChunks);
    pngKeptChunks = std::move(head.keptChunks);
    pngUnread = head.unreadText;
    if (pngXmpChunks.empty())
        return true;
    // The first packet is the file's, as exiv2 would take it.
    const size_t dataLength = plat::GetBE32(pngXmpChunks.data());
    packetKnown = true;
    switch (ReadPngXmpPacket(pngXmpChunks.data() + 8, dataLength, kMaxXmpPacketBytes, packet)) {
    case PngXmpRead::kPacket:
        break;
    case PngXmpRead::kTooLong:
        pngUnread = PngTextLoss::kTooLong;
        packetLeftOut = true;
        break;
    case PngXmpRead::kDamaged:
        // No reader can show it: it goes back as it is, and is told.
        packetLeftOut = true;
        break;
    }
    return true;
}
