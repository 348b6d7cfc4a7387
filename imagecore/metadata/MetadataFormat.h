// Where a picture file keeps its metadata: one class per format (JpegFormat.h,
// PngFormat.h, TiffFormat.h), chosen by the file's first bytes in one table
// (MetadataFormatOf), serving the property view (ExifProperties.h), the
// rewrite of results and the edit (ExifEdit.h); whether a file carries EXIF
// here is that table's too (CarriesExif, ExifData.h), so that the writers
// and the reader agree on every file whatever its name says. A new format is
// one class and one row. A format
// knows where its file keeps the EXIF block and the XMP packet(s), how the
// head (the structure around the picture data) is read, where the picture
// data lies, and how a result or an edit goes back:
//
// - A view gives exiv2 the metadata from the file, or from a head read here
//   into memory; nothing past what the format bounds is read.
// - A rewrite gives exiv2 the head in memory, the picture data left in the
//   file, and writes the file anew from what exiv2 wrote: the picture data is
//   copied from the file as it is, never held, and what the format set apart
//   from exiv2 (a PNG's XMP and other texts) goes back as the file has it. A
//   head that cannot be walked is read whole instead, up to the caller's
//   bound.
// - An edit replaces only the bytes of the EXIF block and of the packets it
//   changed (TiffEdit.h, XmpTextEdit.h), as splices over the file; every other
//   byte stays as it was and where it was. A file it cannot walk as the view
//   reads it is refused with its reason (MetadataEditRefusal), the file
//   untouched.
//
// What a format never touches: the picture data, and in an edit any byte
// outside the structures it rewrites. A file whose content is none of the
// formats is read by exiv2 (this base class), and is neither rewritten nor
// edited. Every byte is untrusted: a head holds at most kMaxHeadBytes,
// whatever a length in the file says. One use per object (a view, a rewrite
// or an edit), on one thread.
#pragma once

#include "imagecore/metadata/ExifData.h"
#include "imagecore/metadata/ExifProperties.h"
#include "imagecore/metadata/TiffEdit.h"
#include "platform/File.h"

#include <exiv2/image.hpp>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// The name by which a JPEG segment or a PNG chunk may open an EXIF block.
constexpr uint8_t kExifBlockId[6] = {'E', 'x', 'i', 'f', 0, 0};

// An entry the EXIF standard asks of every EXIF directory, written by the
// file's writer rather than copied: a value of 4 bytes of type UNDEFINED.
struct ExifDirectoryEntry {
    uint16_t tag;
    uint8_t value[4];
};

// What a rewrite's packet asks of the result beyond what exiv2 wrote.
struct RewritePacket {
    // Set since the read: exiv2 wrote the packet, the file's copies go.
    bool replaced = false;
    // A JPEG's extension that goes after the main part, under its name.
    std::string_view extension, guid;
    // The name of the file's extension now joined into the packet: its
    // segments go with the old packet.
    std::string_view joined;
};

class CMetadataFormat {
public:
    virtual ~CMetadataFormat();

    // ---- The view and the rewrite (through exiv2) ----

    // Reads the metadata of `file` (open, `length` bytes by its size, -1 when
    // unknown; `name` is what exiv2 opens) into `image`: 0, or a status
    // (ExifPropertiesDetail.h). exiv2 may throw.
    virtual int ReadView(plat::CFile& file, int64_t length, const std::string& name, Exiv2::Image::AutoPtr& image);
    // Reads from the file attached what a rewrite gives exiv2, and gives it:
    // 0, or a status; on failure errno tells a cause the file gave (EFBIG
    // past `maxBytes`). A file of none of the formats is refused (EINVAL).
    virtual int ReadRewrite(uint64_t maxBytes, Exiv2::Image::AutoPtr& image);
    // Writes the file read with the metadata exiv2 wrote (`bytes`, what it
    // was given, rewritten) over `path` through a temporary file in its
    // folder; false with errno on failure (`path` then untouched).
    virtual bool WriteRewrite(const char16_t* path, const uint8_t* bytes, size_t size, const RewritePacket& packet);
    // Frees the head once exiv2 has written a copy of its own (`written`).
    void ReleaseHead(const uint8_t* written);

    // Whether a packet too long for one of the file's places is kept as a
    // main part naming an extension (a JPEG's 64 KiB segments).
    virtual bool SplitsPacket() const { return false; }
    // The packet read here rather than by exiv2, moved into `packet`; false
    // when exiv2's reading is the file's.
    bool TakePacket(std::string& packet);
    // Whether the file has a packet that could not be read.
    bool PacketLeftOut() const { return packetLeftOut_; }
    // The extension named `name` (a main part's) as the head read holds it
    // whole; false when it does not.
    virtual bool HeadExtension(const std::string& name, std::string& text) const;

    // What a new EXIF directory gets, in this order.
    virtual std::vector<ExifDirectoryEntry> NewExifDirectoryEntries() const;

    // ---- The rewrite and the edit: the file read ----

    // Takes the file the rewrite or the edit reads, of `length` bytes.
    void Attach(plat::CFile file, uint64_t length);
    bool Attached() const { return source_.IsOpen(); }
    plat::CFile& Source() { return source_; }
    uint64_t Length() const { return length_; }

    // ---- The edit ----

    // Walks the file attached for an edit; false with Refusal(), or with
    // errno when it could not be read.
    virtual bool OpenEdit();
    // The EXIF block's edit; its entries are set through it.
    CTiffEdit& Tiff() { return tiff_; }
    // The XMP packets as the file has them, every one a reader may show (of
    // a JPEG its main parts, the first naming the extension); one too long
    // to be read marks the edit's fixes refused.
    virtual std::vector<std::string> EditPackets();
    virtual void SetEditPacket(size_t index, const std::string& packet);
    // Applies the fixes to the packets' copies of the fields; false, with
    // Refusal(), when they cannot be fixed: a packet too long to be read, or
    // not XML to be sure of.
    virtual bool FixEditPackets(const XmpPropertyFix* fixes, size_t count, bool* changed);
    // The edit as splices over the file, in order and apart; false with
    // Refusal().
    virtual bool EditSplices(std::vector<ByteSplice>& splices);
    MetadataEditRefusal Refusal() const { return refusal_; }

protected:
    friend std::unique_ptr<CMetadataFormat> MetadataFormatOf(const uint8_t* start, size_t size);

    // exiv2 reads the file it opens by `name` up to `end`; 0, or a status.
    static int ReadFromFile(const std::string& name, int64_t end, Exiv2::Image::AutoPtr& image);
    // exiv2 reads the head in place (it copies it at its first write); 0, or
    // a status.
    int ReadHead(Exiv2::Image::AutoPtr& image);
    // The whole file as the head: false, with errno, past `maxBytes` or when
    // it cannot be read.
    bool ReadWhole(uint64_t maxBytes);
    // A rewrite of a file whose head cannot be walked: exiv2 is given the
    // whole file; 0, or a status.
    int ReadWholeHead(uint64_t maxBytes, Exiv2::Image::AutoPtr& image);
    // Whether the head is the whole file (no picture data left in it).
    bool HeadIsWhole() const { return dataAt_ == 0; }
    // `count` bytes of the file from `offset` appended to `out`; false, with
    // errno, when they cannot be read (a file cut short meanwhile: EIO).
    bool ReadSource(uint64_t offset, size_t count, std::vector<uint8_t>& out);
    // Points `bytes` (`size` of them, what exiv2 wrote) at a copy of them,
    // held in `copy`, that `change` changes; false when the change fails.
    template <typename Change>
    static bool ChangeResult(const uint8_t*& bytes, size_t& size, std::vector<uint8_t>& copy, Change&& change) {
        copy.assign(bytes, bytes + size);
        if (!change(copy))
            return false;
        bytes = copy.data();
        size = copy.size();
        return true;
    }
    // The result written whole.
    static bool WriteWhole(const char16_t* path, const uint8_t* bytes, size_t size);
    // The result written around the picture data: `before`, the file's bytes
    // [dataAt_, dataEnd_) with the `clear` spans zeroed, then `after`.
    bool WriteAroundData(const char16_t* path, const uint8_t* before, size_t beforeSize, const uint8_t* after,
                         size_t afterSize, const std::vector<TiffSpan>& clear = {});

    bool Refuse(MetadataEditRefusal why) {
        refusal_ = why;
        return false;
    }
    // Whether the EXIF block's walk opened; else refused with its reason.
    bool Opened(TiffEditOpen opened);
    // The fixes applied to the packets from `first` on, each set where they
    // changed it.
    bool FixPackets(std::vector<std::string>& packets, size_t first, const XmpPropertyFix* fixes, size_t count,
                    bool* changed);
    // The fixes applied to a packet's text; `changed` set when they changed
    // it. False, refused, when it is not XML to be sure of.
    bool FixText(std::string& packet, const XmpPropertyFix* fixes, size_t count, bool* changed);
    // Whether the EXIF block's edit was placed; else refused, `full` naming
    // what passing its length means in this format.
    bool Finished(TiffEditFinish result, MetadataEditRefusal full);

    // The file's first bytes, by which its format was chosen.
    std::vector<uint8_t> start_;
    // The file a rewrite or an edit reads, open until the write.
    plat::CFile source_;
    uint64_t length_ = 0;
    // The head as this format reads it: what exiv2 is given (of a rewrite,
    // with the picture data [dataAt_, dataEnd_) left in the file; dataAt_ 0
    // when the head is the whole file), or what an edit walks.
    std::vector<uint8_t> head_;
    uint64_t dataAt_ = 0, dataEnd_ = 0;
    // A packet read here (packetHeld_), and whether one could not be read.
    std::string packet_;
    bool packetHeld_ = false;
    bool packetLeftOut_ = false;
    // The edit's state.
    CTiffEdit tiff_;
    bool packetTooLong_ = false;
    MetadataEditRefusal refusal_ = MetadataEditRefusal::kNone;
};

// A format whose EXIF block and packets an edit holds in memory while it
// runs: a JPEG's segments, a PNG's chunks.
class CHeldBlockFormat : public CMetadataFormat {
public:
    std::vector<std::string> EditPackets() override;
    void SetEditPacket(size_t index, const std::string& packet) override;

protected:
    // The edit's structure: the block found (held in block_), or a new one.
    bool OpenBlock(bool found);

    struct HeldPacket {
        int place;                  // its segment or chunk
        std::string text;
        std::vector<uint8_t> data;  // of a PNG its chunk's data, whose fields the text goes back into
        bool changed = false;
    };
    // The packet changed of the segment or chunk `place`, or null.
    const HeldPacket* ChangedPacket(int place) const;

    std::vector<uint8_t> block_;
    std::vector<HeldPacket> packets_;
};

// The format of a file that starts with `start` (`size` of its first bytes,
// up to 8 of them): a JPEG, a PNG, a TIFF (BigTIFF too), else a file exiv2
// reads whole.
std::unique_ptr<CMetadataFormat> MetadataFormatOf(const uint8_t* start, size_t size);
