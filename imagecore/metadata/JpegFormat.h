// Where a JPEG keeps its metadata (MetadataFormat.h): among the segments
// before its first scan, where the picture data begins, the EXIF block in the
// first APP1 segment named "Exif" whose TIFF header names a directory, the XMP
// packet's main part in its APP1 segment and, when the packet is too long for
// one segment (64 KiB), the rest in extension segments the main part names by
// their digest. Its head is those segments and the scan's header, read in
// growing steps until the walk reaches it; the scans and whatever follows
// them (a multi-picture file's later pictures, a maker note's preview) are
// copied as the file has them, and what names them across a change of the
// head's length (the MP index, a maker note's offsets) follows it.
//
// A view gives exiv2 the file up to its first scan, and reads past a first
// EXIF segment that names no directory and past segments of a length below 2
// (which the decoder reads as their length alone), for which exiv2 would read
// no EXIF or refuse the file. An edit takes a JPEG whose first segment follows its start
// marker at once, and writes the head anew with each segment it changed in
// its place; a new EXIF segment goes after the JFIF segments, its first
// directory stating the picture's resolution.
#pragma once

#include "imagecore/metadata/MetadataFormat.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

// Whether a file's first bytes are a JPEG's: its start marker.
bool IsJpegStart(const uint8_t* start, size_t size);
std::unique_ptr<CMetadataFormat> NewJpegFormat();

// The extension named `name` (a main part's) of the JPEG at `path`, as the
// segments before its scan hold it whole with the digest its name says;
// false when they do not, or the thread is told to stop.
bool ReadJpegXmpExtension(const char16_t* path, const std::string& name, std::string& text);
