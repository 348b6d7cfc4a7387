// Where a PNG keeps its metadata (MetadataFormat.h): the EXIF block in its
// eXIf chunk (some writers put the JPEG segment's name before it) or, in
// files of older writers without one, in a text chunk of a raw profile as
// hexadecimal digits; the XMP packet in an iTXt chunk of its own, compressed
// or not. Its head is its chunks from the signature to IEND (PngChunks.h),
// walked with one set of bounds by the view, the rewrite and the edit, so
// that a file one refuses the others refuse and what an edit writes the view
// reads back. The picture data is the IDAT run, which stays in the file.
//
// exiv2 is given the head with the IDAT run as one empty IDAT chunk and
// without the XMP chunks, whose packet is read here (exiv2 takes no text of
// more than 128 KiB), and, to rewrite, without the texts it would refuse the
// file for: those go back as the file has them, the XMP chunks too unless
// the packet was replaced. A rewrite of a PNG whose metadata could not be
// read whole is refused, as it would lose it. An edit rewrites each chunk it
// changed in its place; a new eXIf chunk goes before the picture data.
#pragma once

#include "imagecore/metadata/MetadataFormat.h"

#include <cstddef>
#include <cstdint>
#include <memory>

// Whether a file's first bytes are a PNG's: its signature.
bool IsPngStart(const uint8_t* start, size_t size);
std::unique_ptr<CMetadataFormat> NewPngFormat();
