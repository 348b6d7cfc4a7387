// The user's saved searches (catalogs) in UserSearchTree.db, in the per-user
// data folder. The file is the catalog root's children, each record followed
// by its descendants depth-first, with no header and no trailer:
//   u16 body size n (4082 as written), 32-unit name, n - 66 criteria bytes
//   (4016 as written), u16 child count, then the children.
// A damaged file is read up to the damage, reported with a message naming it,
// and kept as "<name>.bad" before the first save replaces it; a file that
// cannot be read at all is not replaced until it can be kept so. Saves are
// atomic. User-interface thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "album/DamagedFile.h"
#include "album/SearchCriteria.h"

struct CatalogRecordHead {
    uint16_t bodySize;
    char16_t name[32];  // NUL-terminated, at most 31 characters
};
static_assert(sizeof(CatalogRecordHead) == 66 && offsetof(CatalogRecordHead, name) == 2);

constexpr uint16_t kCatalogBodySize = 4082;  // name + criteria + child count
constexpr size_t kCatalogMinBody = 66;       // name and child count only
constexpr size_t kCatalogMaxBody = 4096;
constexpr int kCatalogMaxDepth = 32;         // a top-level catalog is level 1
// Catalogs are made one at a time in a dialog: 4,108 of them (16 MiB as
// written) are far more than anyone makes, and read in a fraction of a second.
constexpr size_t kCatalogMaxFileBytes = size_t(16) << 20;
// What a file of the largest size holds as written: short records would
// otherwise make a 4 KB node of every 68 bytes.
constexpr size_t kCatalogMaxNodes = kCatalogMaxFileBytes / (2 + kCatalogBodySize);
static_assert(kCatalogBodySize == sizeof(CatalogRecordHead) - 2 + sizeof(SearchCriteria) + 2);

// The file name inside the per-user data folder.
inline constexpr char16_t kCatalogFileName[] = u"UserSearchTree.db";

// Appends the catalogs of `data` to `root` with their parent links. True when
// the bytes are well formed; otherwise the catalogs read before the damage
// stay and `error` says what is wrong and at which byte. More than
// kCatalogMaxNodes catalogs, or memory running out, is damage too.
bool ParseCatalogs(const uint8_t* data, size_t size, CSearchNode& root, std::u16string& error);
// The file bytes of root's children; false (nothing produced) when the tree
// is deeper than the reader accepts, a node has more than 65,535 children,
// or there are more catalogs than the reader takes.
bool SerializeCatalogs(const CSearchNode& root, std::vector<uint8_t>& out, std::u16string& error);

class CCatalogFile {
public:
    explicit CCatalogFile(std::u16string path) : path_(std::move(path)) {}
    // The file in the per-user data folder.
    static std::u16string DefaultPath();

    // Reads the file into the root unless the root already has children. A
    // missing file gives no catalogs and true; a damaged one false, with
    // Error() naming it.
    bool LoadCatalogs(CSearchNode& root);
    // Rewrites the whole file from the root (a temporary file, then a rename);
    // a damaged file read before is first kept beside as "<name>.bad". False,
    // with the file untouched, when it cannot be written.
    bool SaveCatalogs(const CSearchNode& root);

    const std::u16string& Path() const { return path_; }
    const std::u16string& Error() const { return error_; }

private:
    std::u16string path_;
    std::u16string error_;
    CDamagedFile damaged_;
};
