/*
 * Turns the catalog tree into a flat run of records and back. Loading goes from LoadCatalogs
 * through ParseCatalogs to a recursive reader that hangs each node under its parent; saving goes
 * from SaveCatalogs through SerializeCatalogs to WriteNode, which puts a parent ahead of its
 * children. The damage mark links the two: a failed load sets it, and a later save first has the
 * old file kept beside. Both directions apply the same limits on depth and number of catalogs.
 */
#include "album/CatalogFile.h"

#include <cstring>
#include <new>

#include "platform/ByteOrder.h"
#include "platform/File.h"
#include "platform/Folders.h"
#include "platform/Path.h"
#include "platform/Text.h"

namespace {

constexpr size_t kCriteriaOffset = sizeof(CatalogRecordHead);  // from the record's start

// One reader serves the whole recursion, so pos and nodes run across all levels. pos never passes
// size, which keeps the unsigned size - pos from wrapping.
struct CatalogReader {
    const uint8_t* data;
    size_t size;
    size_t pos = 0;
    size_t nodes = 0;
    std::u16string error;

    bool Fail(size_t at, const char16_t* what) {
        error = plat::Format(u"%s at byte %u", what, unsigned(at));
        return false;
    }

    // One record (its size field at pos) and its descendants, appended to
    // parent. A record whose head was read stays, with the children read
    // before any damage.
    bool ReadNode(CSearchNode& parent, int depth) {
        const size_t start = pos;
        if (size - pos < 2)
            return Fail(start, u"cut record size");
        const size_t body = plat::GetLE16(data + pos);
        if (body == 0)
            return Fail(start, u"record size 0");
        if (body < kCatalogMinBody || body > kCatalogMaxBody)
            return Fail(start, u"record size outside 66 to 4096");
        if (depth > kCatalogMaxDepth)
            return Fail(start, u"catalogs nested over 32 levels");
        if (size - pos - 2 < body)
            return Fail(start, u"cut record");
        if (nodes == kCatalogMaxNodes)
            return Fail(start, u"more catalogs than a catalog file holds");
        const uint8_t* p = data + pos + 2;

        auto* node = new (std::nothrow) CSearchNode;
        if (!node)
            return Fail(start, u"out of memory");
        ++nodes;
        node->flags = CSearchNode::kSearchFlag | CSearchNode::kCatalogFlag;
        char16_t name[33] = {};
        std::memcpy(name, p, 64);  // at most 32 units, terminated here
        if (name[0] && !node->SetText(name)) {
            delete node;
            return Fail(start, u"out of memory");
        }
        // The criteria are what lies between the name and the child count: 0 bytes for a body of
        // 66, 4016 for 4082, and for 4096 the 4030 present are capped at the struct's 4016. A
        // shorter record leaves the remaining criteria as the new node had them.
        const size_t criteriaBytes = std::min(body - 66, sizeof(SearchCriteria));
        std::memcpy(&node->criteria, data + start + kCriteriaOffset, criteriaBytes);
        TerminateCriteriaTexts(node->criteria);
        // Read from the body's last two bytes, so criteria of another length do not shift it.
        const uint32_t childCount = plat::GetLE16(p + body - 2);
        // Until the append succeeds this function owns the node; afterwards the tree does, so
        // later failures must not delete it.
        if (!parent.AppendChild(node)) {
            delete node;
            return Fail(start, u"out of memory");
        }
        pos += 2 + body;
        // The count is not checked against the data beforehand. Each child needs its own record,
        // so a count of 3 with one childless record left in the data fails on the second child
        // with a cut record size.
        for (uint32_t i = 0; i < childCount; ++i) {
            if (!ReadNode(*node, depth + 1))
                return false;
        }
        return true;
    }
};

bool WriteNode(const CSearchNode& node, int depth, std::vector<uint8_t>& out, std::u16string& error) {
    if (depth > kCatalogMaxDepth) {
        error = u"catalogs nested over 32 levels";
        return false;
    }
    // The count is stored in 16 bits: 65536 would be written as 0, and the reader would take the
    // children for siblings.
    if (node.children.size() > 0xFFFF) {
        error = u"more than 65535 catalogs in one";
        return false;
    }
    CatalogRecordHead head{};
    head.bodySize = kCatalogBodySize;
    FitNameField(node.text ? std::u16string_view(node.text) : std::u16string_view(), head.name);
    const size_t at = out.size();
    out.resize(at + 2 + kCatalogBodySize);
    std::memcpy(out.data() + at, &head, sizeof head);
    std::memcpy(out.data() + at + kCriteriaOffset, &node.criteria, sizeof node.criteria);
    plat::PutLE16(out.data() + at + kCriteriaOffset + sizeof node.criteria, uint16_t(node.children.size()));
    for (const CTreeNode* child : node.children) {
        if (!WriteNode(*static_cast<const CSearchNode*>(child), depth + 1, out, error))
            return false;
    }
    return true;
}

// Counts the descendants, not the node itself: a root with two catalogs, one of them holding
// three, gives 2 + 3 = 5.
size_t CountNodes(const CTreeNode& node) {
    size_t n = node.children.size();
    for (const CTreeNode* child : node.children)
        n += CountNodes(*child);
    return n;
}

}  // namespace

bool ParseCatalogs(const uint8_t* data, size_t size, CSearchNode& root, std::u16string& error) {
    CatalogReader reader{data, size, 0, 0, {}};
    // Each pass consumes one top-level catalog with its descendants, at least 68 bytes, so the
    // loop ends. Empty data gives no catalogs and true.
    while (reader.pos < size) {
        if (!reader.ReadNode(root, 1)) {
            error = reader.error;
            return false;
        }
    }
    return true;
}

bool SerializeCatalogs(const CSearchNode& root, std::vector<uint8_t>& out, std::u16string& error) {
    out.clear();
    const size_t nodes = CountNodes(root);
    if (nodes > kCatalogMaxNodes) {
        error = u"more catalogs than a catalog file holds";
        return false;
    }
    try {
        out.reserve(nodes * (2 + kCatalogBodySize));
        for (const CTreeNode* child : root.children) {
            if (!WriteNode(*static_cast<const CSearchNode*>(child), 1, out, error)) {
                out.clear();
                return false;
            }
        }
    } catch (const std::bad_alloc&) {
        out.clear();
        error = u"out of memory";
        return false;
    }
    return true;
}

std::u16string CCatalogFile::DefaultPath() {
    return plat::JoinPath(plat::UserDataFolder(), kCatalogFileName);
}

bool CCatalogFile::LoadCatalogs(CSearchNode& root) {
    error_.clear();
    // Parsing appends to the root, so reading into a filled one would add the file's catalogs a
    // second time.
    if (!root.children.empty())
        return true;
    if (!plat::FileExists(path_))
        return true;
    std::vector<uint8_t> bytes;
    std::u16string problem;
    if (plat::GetFileSize(path_) > int64_t(kCatalogMaxFileBytes)) {
        problem = u"file too large";
    } else if (!plat::ReadWholeFile(path_, bytes, kCatalogMaxFileBytes)) {
        // Its catalogs are not in the tree: a save must not replace it until
        // it can be kept beside (which needs it readable again).
        error_ = plat::Format(u"Cannot read the catalog file %s", path_);
        damaged_.Mark(path_, error_);
        return false;
    } else if (ParseCatalogs(bytes.data(), bytes.size(), root, problem)) {
        return true;
    }
    error_ = plat::Format(u"The catalog file %s is damaged (%s); it is kept as %s.bad", path_, problem, path_);
    damaged_.Mark(path_, error_);
    return false;
}

bool CCatalogFile::SaveCatalogs(const CSearchNode& root) {
    std::vector<uint8_t> bytes;
    std::u16string problem;
    // Serializing comes first, so a tree that cannot be written leaves both the file and the
    // damage mark as they were.
    if (!SerializeCatalogs(root, bytes, problem)) {
        error_ = plat::Format(u"Cannot save the catalogs to %s: %s", path_, problem);
        return false;
    }
    if (!damaged_.KeepBeforeSave(path_)) {
        error_ = plat::Format(u"Cannot keep the damaged catalog file %s as %s.bad", path_, path_);
        return false;
    }
    plat::CreateDirectories(plat::PathDirectory(path_));
    if (!plat::WriteFileAtomic(path_, bytes.data(), bytes.size())) {
        error_ = plat::Format(u"Cannot write the catalog file %s", path_);
        return false;
    }
    return true;
}
