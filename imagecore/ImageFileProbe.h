// The size of a picture read from its file header alone, before anything is
// decoded: the thumbnail rules (pictures over 20000 pixels, large JPEGs, the
// 8-fold JPEG reduction) decide from it how, and whether, to decode. The
// format is recognised from the content, not the name, by the header readers
// of the format table (imagecore/ImageFormats.h); TGA, which has no
// signature, is never recognised here.
#pragma once

#include "imagecore/ImageFormats.h"

#include <cstddef>
#include <cstdint>

class CxFile;

// Reads the header from the start of the stream. True when the format is
// recognised and gives a width and height of at least 1; the stream position
// is left anywhere.
bool ProbeImageHeader(CxFile* stream, ImageHeader* header);
bool ProbeImageFile(const char16_t* path, ImageHeader* header);

// The header readers of the format table (HeaderProbe): false when the head
// does not carry the format's signature or its header gives no size.
bool ProbeJpegHeader(CxFile* stream, const uint8_t* head, size_t count, ImageHeader* header);
bool ProbePngHeader(CxFile* stream, const uint8_t* head, size_t count, ImageHeader* header);
bool ProbeGifHeader(CxFile* stream, const uint8_t* head, size_t count, ImageHeader* header);
bool ProbeBmpHeader(CxFile* stream, const uint8_t* head, size_t count, ImageHeader* header);
bool ProbeTiffHeader(CxFile* stream, const uint8_t* head, size_t count, ImageHeader* header);
bool ProbePcxHeader(CxFile* stream, const uint8_t* head, size_t count, ImageHeader* header);
