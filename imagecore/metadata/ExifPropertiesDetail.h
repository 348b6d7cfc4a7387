// What the sources of the property view (imagecore/metadata/ExifProperties*.cpp)
// and the formats (MetadataFormat.h) share: the state of a loaded picture,
// the status codes and the exiv2 keys they agree on. Not for callers of the
// view.
#pragma once

#include "imagecore/metadata/ExifProperties.h"
#include "imagecore/metadata/MetadataFormat.h"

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

struct CExifPropertyImage::Impl {
    // The file's format, chosen by its content: what it gives exiv2 to read,
    // and how a rewrite's result goes back.
    std::unique_ptr<CMetadataFormat> format;
    // Declared after the format, whose head it may read in place: it goes first.
    Exiv2::Image::AutoPtr image;
    bool hadExifDirectory = false;   // as loaded for a rewrite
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

    // The format of the file at `path`, opened for a rewrite; kStatusNotLoaded,
    // with errno when it could not be opened, else what the format's read
    // gives. The packet the format read is taken either way.
    int ReadForRewrite(const char16_t* path, uint64_t maxBytes);
    // Takes what the format read of the packet; after each read.
    void TakeFormatPacket();

    const std::string& Packet();
    // Takes the name of the file's extension from what exiv2 read; at the
    // end of a load.
    void NoteFileExtension();
    // Whether the packet is still the file's main part naming an extension.
    bool NamesExtension() const;
    // The extension the file's packet names, from the head a rewrite read;
    // false when it does not hold it whole.
    bool FileExtension(std::string& text) const;

    // The packet the write puts into the file, byte for byte (exiv2 otherwise
    // serialises its own reading of the packet anew), also one exiv2 cannot
    // parse: it may hold what the user keeps, and other readers may read it.
    // It becomes UTF-8. A packet `whole` loses the name of an extension it
    // no longer has; a packet too long for the format's place is split. A
    // main part whose extension stays as it is (not `whole`: in the file, or
    // held) must fit its place. 0, or refused when it cannot be written so.
    int UsePacket(const std::string& given, bool whole);

    void RemovePacket();
};
