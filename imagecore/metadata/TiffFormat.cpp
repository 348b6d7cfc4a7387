#include "imagecore/metadata/TiffFormat.h"

#include "imagecore/codecs/CxFile.h"
#include "imagecore/metadata/ExifPropertiesDetail.h"
#include "imagecore/metadata/TiffDirectory.h"
#include "platform/ByteOrder.h"

#include <algorithm>
#include <cerrno>
#include <string_view>

namespace tiff_format {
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

class CTiffFormat final : public CMetadataFormat {
public:
    int ReadView(plat::CFile& file, int64_t length, const std::string& name, Exiv2::Image::AutoPtr& image) override {
        if (length > 0 && ReadTreeWithoutPacket(file, uint64_t(length)))
            return ReadHead(image);
        return CMetadataFormat::ReadView(file, length, name, image);
    }

    int ReadRewrite(uint64_t maxBytes, Exiv2::Image::AutoPtr& image) override {
        if (ReadTree())
            return ReadHead(image);
        own_.clear();
        clear_.clear();
        return ReadWholeHead(maxBytes, image);
    }

    bool WriteRewrite(const char16_t* path, const uint8_t* bytes, size_t size, const RewritePacket&) override {
        if (HeadIsWhole())
            return WriteWhole(path, bytes, size);
        std::vector<uint8_t> head, tail;
        return TreeResult(bytes, size, head, tail) &&
               WriteAroundData(path, head.data(), head.size(), tail.data(), tail.size(), clear_);
    }

    bool OpenEdit() override {
        return Opened(tiff_.Open(plat::ReaderAt(source_), length_, kMaxHeadBytes, TiffEditStructure::kFile));
    }

    std::vector<std::string> EditPackets() override {
        uint16_t type = 0;
        std::vector<uint8_t> bytes;
        if (!tiff_.Value(TiffEditDirectory::kMain, kTagTiffXmp, &type, &bytes))
            return {};
        if (bytes.size() > kMaxXmpPacketBytes) {
            packetTooLong_ = true;
            return {};
        }
        packetType_ = type;
        return {std::string(bytes.begin(), bytes.end())};
    }

    void SetEditPacket(size_t, const std::string& packet) override {
        tiff_.Set(TiffEditDirectory::kMain, kTagTiffXmp, packetType_ == 7 ? 7 : 1, uint32_t(packet.size()),
                  std::vector<uint8_t>(packet.begin(), packet.end()));
    }

    bool EditSplices(std::vector<ByteSplice>& splices) override {
        return Finished(tiff_.Finish(uint64_t(UINT32_MAX), splices), MetadataEditRefusal::kTooLarge);
    }

private:
    // The tree of the file attached into head_, as a TIFF of its own; false
    // for a tree this does not rewrite.
    bool ReadTree() {
        const TiffReadAt read = [this](uint64_t offset, size_t count, uint8_t* out) {
            return source_.Seek(int64_t(offset), plat::CFile::begin) >= 0 && source_.Read(out, count) == count;
        };
        TiffTree tree;
        TiffTreeRelease release;
        if (!ReadTiffTreeForRewrite(read, length_, kMaxHeadBytes, tree, release) ||
            !read(0, sizeof header_, header_) || tree.directories.size() > 1)
            return false;
        std::vector<TiffTree::Entry>& first = tree.directories[0].entries;
        for (const TiffTree::Entry& entry : first)
            if (entry.tag == kTagTiffXmp || entry.tag == kTagTiffIptc || entry.tag == kTagTiffPhotoshop)
                return false;
        for (const TiffTree::Entry& entry : first)
            if (IsTiffOwnTag(entry.tag))
                own_.push_back(entry);
        std::erase_if(first, [](const TiffTree::Entry& entry) { return IsTiffDataPlaceTag(entry.tag); });
        next_ = tree.directories[0].next;
        tree.directories[0].next = 0;
        head_ = TiffOfTree(header_, tree);
        if (first.empty() || head_.empty())
            return false;
        dataAt_ = sizeof header_;
        dataEnd_ = release.keepEnd;
        clear_ = std::move(release.clear);
        return true;
    }

    // For a view: the tree without its packet when the packet has more
    // nodes than exiv2 is given. False, with nothing set, for any other file.
    bool ReadTreeWithoutPacket(plat::CFile& file, uint64_t length) {
        const TiffReadAt read = [&file](uint64_t offset, size_t count, uint8_t* out) {
            return !CxStopRequested() && file.Seek(int64_t(offset), plat::CFile::begin) == int64_t(offset) &&
                   file.Read(out, count) == count;
        };
        TiffTree tree;
        uint8_t header[sizeof header_];
        if (!ReadTiffTree(read, length, kMaxHeadBytes, tree) || !read(0, sizeof header, header))
            return false;
        std::vector<TiffTree::Entry>& first = tree.directories[0].entries;
        const auto xmp = std::find_if(first.begin(), first.end(),
                                      [](const TiffTree::Entry& entry) { return entry.tag == kTagTiffXmp; });
        if (xmp == first.end() ||
            XmpNodeCount(std::string_view(reinterpret_cast<const char*>(xmp->value.data()), xmp->value.size())) <=
                kMaxXmpNodes)
            return false;
        packet_.assign(xmp->value.begin(), xmp->value.end());
        packetHeld_ = true;
        first.erase(xmp);
        std::erase_if(first, [](const TiffTree::Entry& entry) { return IsTiffDataPlaceTag(entry.tag); });
        // The later pages hold none of the photo's metadata.
        tree.directories[0].next = 0;
        head_ = TiffOfTree(header, tree);
        if (first.empty() || head_.empty())
            return head_.clear(), packet_.clear(), packetHeld_ = false;
        return true;
    }

    // The TIFF exiv2 wrote, made the file's: its first directory, with the
    // file's own picture entries, and the directories under it go after the
    // bytes kept of the file (`tail`), and the header (`head`) points at
    // them. False with errno when they cannot.
    bool TreeResult(const uint8_t* bytes, size_t size, std::vector<uint8_t>& head, std::vector<uint8_t>& tail) const {
        TiffTree written;
        // exiv2 keeps the byte order it read; a directory after the first
        // would be a thumbnail, which a TIFF does not carry.
        if (!ReadTiffTree(bytes, size, written) || written.bigEndian != (header_[0] == 'M') ||
            written.directories[0].next != 0)
            return errno = EINVAL, false;
        std::vector<TiffTree::Entry>& first = written.directories[0].entries;
        std::erase_if(first, [](const TiffTree::Entry& entry) { return IsTiffOwnTag(entry.tag); });
        first.insert(first.end(), own_.begin(), own_.end());
        std::stable_sort(first.begin(), first.end(),
                         [](const TiffTree::Entry& a, const TiffTree::Entry& b) { return a.tag < b.tag; });
        written.directories[0].next = next_;
        tail = TiffTreeBytes(written, dataEnd_);
        if (tail.empty())
            return errno = EFBIG, false;
        head.assign(header_, header_ + sizeof header_);
        const uint32_t firstAt = uint32_t(dataEnd_ + (dataEnd_ & 1));
        written.bigEndian ? plat::PutBE32(head.data() + 4, firstAt) : plat::PutLE32(head.data() + 4, firstAt);
        return true;
    }

    // The rewrite's: the first directory's entries that stay as the file has
    // them, its header, the offset of the directory after the first, and
    // the old tree's bytes the write clears (dataEnd_ is where it is cut).
    std::vector<TiffTree::Entry> own_;
    uint8_t header_[8] = {};
    uint32_t next_ = 0;
    std::vector<TiffSpan> clear_;
    // The edit's: the type of the packet's entry.
    uint16_t packetType_ = 1;
};

}  // namespace
}  // namespace tiff_format

bool IsTiffStart(const uint8_t* start, size_t size) {
    return size >= 4 && ((start[0] == 'I' && start[1] == 'I' && (start[2] == 42 || start[2] == 43) && start[3] == 0) ||
                         (start[0] == 'M' && start[1] == 'M' && start[2] == 0 && (start[3] == 42 || start[3] == 43)));
}

std::unique_ptr<CMetadataFormat> NewTiffFormat() {
    return std::make_unique<tiff_format::CTiffFormat>();
}
