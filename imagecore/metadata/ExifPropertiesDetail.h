// What the sources of the property view (imagecore/metadata/ExifProperties*.cpp)
// share: the state of a loaded picture, the status codes and the exiv2 keys
// they agree on. Not for callers of the view.
#pragma once

#include "imagecore/metadata/ExifProperties.h"
#include "imagecore/metadata/PngChunks.h"
#include "imagecore/metadata/TiffDirectory.h"
#include "platform/File.h"

#include <exiv2/exiv2.hpp>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Status codes of LastStatus beside exiv2's own error codes.
constexpr int kStatusNotLoaded = -1;
constexpr int kStatusRefused = -2;
constexpr int kStatusException = -3;
constexpr int kStatusWriteFailed = -4;

// A JPEG's XMP segment: its length field counts itself and the namespace
// name that opens it.
constexpr size_t kMaxJpegXmpBytes = 0xFFFF - 2 - 29;
const char kXmpPacketKey[] = "Exif.Image.XMLPacket";

const char kGroupMain[] = "Image";
const char kGroupExif[] = "Photo";
const char kGroupGps[] = "GPSInfo";

// exiv2's XMP toolkit takes time that grows with the square of a packet's
// nodes (20,000 properties cost it seconds): it is given no packet with
// more than this, which goes on as it is, byte for byte, where it can. A
// JPEG's XMP segment holds about this many at most.
constexpr size_t kMaxXmpNodes = 8192;
// The nodes of a packet, as far as its text tells without parsing it: its
// elements and attributes (namespace declarations among them).
size_t XmpNodeCount(std::string_view text);

inline int StatusOf(const Exiv2::AnyError& error) {
    const int code = error.code();
    return code != 0 ? code : kStatusException;
}

// Runs a step that talks to exiv2: the status it returns (0 done), or the
// code of what it threw.
template <typename Body>
int Guarded(Body&& body) {
    try {
        return body();
    } catch (const Exiv2::AnyError& error) {
        return StatusOf(error);
    } catch (...) {
        return kStatusException;
    }
}

// Reads the metadata of `image` into `slot`: 0, kStatusNotLoaded without
// an image; exiv2 throws on a file it refuses.
int ReadInto(Exiv2::Image::AutoPtr& slot, Exiv2::Image::AutoPtr image);

// Removes a JPEG's first EXIF segment when its TIFF block has no readable
// first directory (it holds nothing, yet exiv2 reads no EXIF or refuses the
// whole file for it); true when one was removed.
bool DropEntrylessExifSegment(std::vector<uint8_t>& jpeg);

inline bool IsJpeg(const Exiv2::Image& image) {
    return image.imageType() == Exiv2::ImageType::jpeg;
}

struct CExifPropertyImage::Impl {
    // For a rewrite: what exiv2 reads and writes. A JPEG's segments before
    // its scan, then the scan's header and the end marker; a PNG's chunks
    // with its IDAT run as one empty IDAT; a TIFF's directory tree without
    // the places of its picture data, as a TIFF of its own; any other file
    // whole.
    std::vector<uint8_t> fileBytes;
    enum Layout { kWhole, kJpegHead, kPngChunks, kTiffTree } layout = kWhole;
    plat::CFile source;              // the file read, open until the write
    uint64_t sourceLength = 0;
    uint64_t dataAt = 0, dataEnd = 0;  // its picture data left out of fileBytes
    Exiv2::Image::AutoPtr image;
    bool hadExifDirectory = false;   // as loaded for a rewrite
    // A TIFF's first directory entries that stay as the file has them, its
    // header and the offset of the directory after the first.
    std::vector<TiffTree::Entry> tiffOwn;
    uint8_t tiffHeader[8] = {};
    uint32_t tiffNext = 0;
    // The old tree's bytes the write clears (dataEnd is where it is cut).
    std::vector<TiffSpan> tiffClear;
    // A PNG's XMP chunks as the file has them, kept from exiv2, which takes
    // no compressed text of more than 128 KiB: the packet is read from them
    // here, and they go back as they were unless it is replaced. The other
    // texts kept from exiv2 go back as they were.
    std::vector<uint8_t> pngXmpChunks, pngKeptChunks;
    // Metadata of a PNG's that could not be read whole (a packet or text
    // inflating past kMaxXmpPacketBytes, a text that does not inflate): a
    // rewrite would lose it, and is refused.
    PngTextLoss pngUnread = PngTextLoss::kNone;
    // The file's packet could not be read (a PNG's too long or damaged).
    bool packetLeftOut = false;

    // The packet, once asked for: as the file has it (of a JPEG its main
    // part), or as set since.
    std::string packet;
    bool packetKnown = false;
    // The name of the extension the file's own packet names (a JPEG's), and
    // whether a packet set since holds it joined: the file's extension
    // segments of that name then go, and no others.
    std::string fileExtension;
    bool extensionJoined = false;
    // Set since the load; `extension` (under `guid`) goes with the main part
    // exiv2 writes: the split of a whole packet, or the extension a main
    // part set since names, held as its photo had it.
    bool packetReplaced = false;
    std::string extension, guid;
    bool holdsExtension = false;

    void Reset();

    const std::string& Packet();
    // Takes the name of the file's extension from what exiv2 read; at the
    // end of a load.
    void NoteFileExtension();
    // Whether the packet is still the file's main part naming an extension.
    bool NamesExtension() const;
    // The extension the file's packet names, from the segments a rewrite
    // read; false when they do not hold it whole.
    bool FileExtension(std::string& text) const;

    // The packet the write puts into the file, byte for byte (exiv2 otherwise
    // serialises its own reading of the packet anew), also one exiv2 cannot
    // parse: it may hold what the user keeps, and other readers may read it.
    // It becomes UTF-8. A packet `whole` loses the name of an extension it
    // no longer has; a JPEG's packet too long for its segment is split. A
    // main part whose extension stays as it is (not `whole`: in the file, or
    // held) must fit a JPEG's segment. 0, or refused when it cannot be
    // written so.
    int UsePacket(const std::string& given, bool whole);

    void RemovePacket();

    // `count` bytes of the source from `offset` appended to `out`; false,
    // with errno, when they cannot be read (a file cut short meanwhile: EIO).
    bool ReadSource(uint64_t offset, size_t count, std::vector<uint8_t>& out);

    // A JPEG's segments up to its scan: read in growing steps until the walk
    // reaches the scan's header.
    bool ReadJpegHead();
    // For a read: a JPEG whose first EXIF segment holds no directory, read
    // from its head in memory without that segment. 0, or a status.
    int ReadJpegPastEntrylessExif(plat::CFile& file, uint64_t length);

    // A PNG's head (PngChunks.h) into fileBytes, its IDAT run (to rewrite)
    // left in the file, and its XMP chunks set apart with their packet read.
    // False, with errno when the file could not be read, when the bytes are
    // no PNG this walks.
    bool ReadPng(plat::CFile& file, uint64_t length, PngHeadUse use);

    // A classic TIFF's directory tree, given to exiv2 as a TIFF of its own
    // without the places of the picture data. The tree exiv2 writes goes
    // after the file's other bytes, and the old tree's bytes are cleared or
    // cut (TiffDirectory.h), so that nothing the edit removed stays in the
    // file and the file does not grow at each edit. A TIFF with directories
    // under its first or an XMP, IPTC or Photoshop block, and any tree this
    // cannot walk, is read whole.
    bool ReadTiffDirectories();

    // For a read: a classic TIFF whose XMP packet has more nodes than exiv2
    // is given. Its first directory, with those under it, goes to exiv2 in
    // fileBytes without the packet or the places of the picture data, and
    // the packet is held as the file has it. False, with nothing set, for
    // any other file.
    bool ReadTiffWithoutPacket(plat::CFile& file, uint64_t length);

    // The TIFF exiv2 wrote, made the file's: its first directory, with the
    // file's own picture entries, and the directories under it go after the
    // bytes kept of the file (`tail`), and the header (`head`) points at
    // them. False with errno when they cannot.
    bool TiffResult(const uint8_t* bytes, size_t size, std::vector<uint8_t>& head, std::vector<uint8_t>& tail) const;

    // What a rewrite reads of the source: the metadata and the structure
    // around the picture data where the format allows, else the whole file.
    bool ReadForRewrite(const char16_t* path, uint64_t maxBytes);

    // Writes `bytes` as exiv2 made them, the picture data copied from the
    // source in its place, over `path` through a temporary file; false with
    // errno on failure (`path` then untouched).
    bool WriteResult(const char16_t* path, const uint8_t* bytes, size_t size);

    // The new head of a JPEG whose first picture keeps an MP index (an
    // MPO, a camera's multi-picture file): `head`, its `size` bytes up to the
    // scan, with the index set to where the later pictures now lie, into
    // `moved`, left empty when the photo has no index to follow or no
    // picture after its first. False, with errno, when pictures follow that
    // the index cannot follow (EBADMSG) or the file cannot be read.
    bool FollowMpoIndex(const uint8_t* head, size_t size, std::vector<uint8_t>& moved);

    // A JPEG written by exiv2 with a packet set here: the file's own
    // extension segments go, and the packet's extension follows its main
    // part. False when the bytes are not a JPEG this can walk.
    bool PlaceExtension(std::vector<uint8_t>& jpeg) const;
};
