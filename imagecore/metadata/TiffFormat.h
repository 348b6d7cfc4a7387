// Where a TIFF keeps its metadata (MetadataFormat.h): in its own directory
// tree, the first directory with the EXIF, GPS and interoperability
// directories under it, and the XMP packet as the first directory's entry
// 700. The picture data is what the directories name (strips, tiles, the
// later pages), wherever it lies.
//
// A view gives exiv2 the file itself, but for a classic TIFF whose packet has
// more nodes than exiv2 is given: its first directory, with those under it,
// then goes to exiv2 in memory without the packet or the places of the
// picture data, and the packet is held as the file has it. A rewrite gives
// exiv2 a classic TIFF's tree as a TIFF of its own, without the places of the
// picture data; the tree exiv2 writes goes after the file's other bytes with
// the file's own picture entries, and the old tree's bytes are cleared or cut
// (TiffDirectory.h), so that nothing the rewrite removed stays in the file and
// the file does not grow at each rewrite. A TIFF with directories under its
// first or an XMP, IPTC or Photoshop block, and any tree this cannot walk, is
// rewritten whole. An edit writes the file's own directories and packet entry
// in place (TiffEdit.h).
#pragma once

#include "imagecore/metadata/MetadataFormat.h"

#include <cstddef>
#include <cstdint>
#include <memory>

// Whether a file's first bytes are a TIFF's header or a BigTIFF's, in either
// byte order.
bool IsTiffStart(const uint8_t* start, size_t size);
std::unique_ptr<CMetadataFormat> NewTiffFormat();
