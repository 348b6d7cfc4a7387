// The property view's rewrite of a classic TIFF: its directory tree given to
// exiv2 without the places of the picture data, and the directories exiv2
// wrote put back after the file's other bytes with the file's own picture
// entries, where the old tree's bytes are cleared or cut.
#include "imagecore/metadata/ExifPropertiesDetail.h"

#include "imagecore/codecs/CxFile.h"
#include "platform/ByteOrder.h"

#include <algorithm>
#include <cerrno>
#include <string_view>

namespace {

// A TIFF's metadata blocks other than its directories.
constexpr uint16_t kTagTiffXmp = 700;
constexpr uint16_t kTagTiffIptc = 33723;
constexpr uint16_t kTagTiffPhotoshop = 34377;

// Where a TIFF's picture data lies: left out of what exiv2 is given.
constexpr uint16_t kTiffDataPlaceTags[] = {273, 279, 288, 289, 324, 325, 513, 514, 519, 520, 521};
// What a rewritten TIFF's first directory keeps of the staged file, whatever
// the metadata says: its own picture's layout, place and colours.
constexpr uint16_t kTiffOwnTags[] = {256, 257, 301, 318, 319, 347, 512, 515, 517, 518, 529, 531, 532};

bool IsTiffDataPlaceTag(uint16_t tag) {
    return std::find(std::begin(kTiffDataPlaceTags), std::end(kTiffDataPlaceTags), tag) !=
           std::end(kTiffDataPlaceTags);
}

bool IsTiffOwnTag(uint16_t tag) {
    return IsPictureLayoutTag(tag) || IsTiffDataPlaceTag(tag) ||
           std::find(std::begin(kTiffOwnTags), std::end(kTiffOwnTags), tag) != std::end(kTiffOwnTags);
}

// A TIFF of the tree alone, given to exiv2: the file's byte order (the first
// four bytes of `header`), and the first directory right after the header.
// Empty when the tree does not fit a classic TIFF.
std::vector<uint8_t> TiffOfTree(const uint8_t (&header)[8], const TiffTree& tree) {
    const std::vector<uint8_t> body = TiffTreeBytes(tree, sizeof header);
    if (body.empty())
        return {};
    std::vector<uint8_t> bytes(header, header + 8);
    tree.bigEndian ? plat::PutBE32(bytes.data() + 4, sizeof header) : plat::PutLE32(bytes.data() + 4, sizeof header);
    bytes.insert(bytes.end(), body.begin(), body.end());
    return bytes;
}

}  // namespace

bool CExifPropertyImage::Impl::ReadTiffDirectories() {
    const TiffReadAt read = [this](uint64_t offset, size_t count, uint8_t* out) {
        return source.Seek(int64_t(offset), plat::CFile::begin) >= 0 && source.Read(out, count) == count;
    };
    TiffTree tree;
    TiffTreeRelease release;
    if (!ReadTiffTreeForRewrite(read, sourceLength, kMaxHeadBytes, tree, release) ||
        !read(0, sizeof tiffHeader, tiffHeader) || tree.directories.size() > 1)
        return false;
    std::vector<TiffTree::Entry>& first = tree.directories[0].entries;
    for (const TiffTree::Entry& entry : first)
        if (entry.tag == kTagTiffXmp || entry.tag == kTagTiffIptc || entry.tag == kTagTiffPhotoshop)
            return false;
    for (const TiffTree::Entry& entry : first)
        if (IsTiffOwnTag(entry.tag))
            tiffOwn.push_back(entry);
    std::erase_if(first, [](const TiffTree::Entry& entry) { return IsTiffDataPlaceTag(entry.tag); });
    tiffNext = tree.directories[0].next;
    tree.directories[0].next = 0;
    fileBytes = TiffOfTree(tiffHeader, tree);
    if (first.empty() || fileBytes.empty())
        return false;
    dataAt = sizeof tiffHeader;
    dataEnd = release.keepEnd;
    tiffClear = std::move(release.clear);
    layout = kTiffTree;
    return true;
}

bool CExifPropertyImage::Impl::ReadTiffWithoutPacket(plat::CFile& file, uint64_t length) {
    const TiffReadAt read = [&file](uint64_t offset, size_t count, uint8_t* out) {
        return !CxStopRequested() && file.Seek(int64_t(offset), plat::CFile::begin) == int64_t(offset) &&
               file.Read(out, count) == count;
    };
    TiffTree tree;
    uint8_t header[sizeof tiffHeader];
    if (!ReadTiffTree(read, length, kMaxHeadBytes, tree) || !read(0, sizeof header, header))
        return false;
    std::vector<TiffTree::Entry>& first = tree.directories[0].entries;
    const auto xmp = std::find_if(first.begin(), first.end(),
                                  [](const TiffTree::Entry& entry) { return entry.tag == kTagTiffXmp; });
    if (xmp == first.end() ||
        XmpNodeCount(std::string_view(reinterpret_cast<const char*>(xmp->value.data()), xmp->value.size())) <=
            kMaxXmpNodes)
        return false;
    packet.assign(xmp->value.begin(), xmp->value.end());
    packetKnown = true;
    first.erase(xmp);
    std::erase_if(first, [](const TiffTree::Entry& entry) { return IsTiffDataPlaceTag(entry.tag); });
    // The later pages hold none of the photo's metadata.
    tree.directories[0].next = 0;
    fileBytes = TiffOfTree(header, tree);
    if (first.empty() || fileBytes.empty())
        return fileBytes.clear(), packet.clear(), packetKnown = false;
    return true;
}

bool CExifPropertyImage::Impl::TiffResult(const uint8_t* bytes, size_t size, std::vector<uint8_t>& head, std::vector<uint8_t>& tail) const {
    TiffTree written;
    // exiv2 keeps the byte order it read; a directory after the first
    // would be a thumbnail, which a TIFF does not carry.
    if (!ReadTiffTree(bytes, size, written) || written.bigEndian != (tiffHeader[0] == 'M') ||
        written.directories[0].next != 0)
        return errno = EINVAL, false;
    std::vector<TiffTree::Entry>& first = written.directories[0].entries;
    std::erase_if(first, [](const TiffTree::Entry& entry) { return IsTiffOwnTag(entry.tag); });
    first.insert(first.end(), tiffOwn.begin(), tiffOwn.end());
    std::stable_sort(first.begin(), first.end(),
                     [](const TiffTree::Entry& a, const TiffTree::Entry& b) { return a.tag < b.tag; });
    written.directories[0].next = tiffNext;
    tail = TiffTreeBytes(written, dataEnd);
    if (tail.empty())
        return errno = EFBIG, false;
    head.assign(tiffHeader, tiffHeader + sizeof tiffHeader);
    const uint32_t firstAt = uint32_t(dataEnd + (dataEnd & 1));
    written.bigEndian ? plat::PutBE32(head.data() + 4, firstAt) : plat::PutLE32(head.data() + 4, firstAt);
    return true;
}
