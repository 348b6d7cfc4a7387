// The EXIF orientation (tag 274) of a photo: how its stored pixels turn and
// mirror to stand as the camera was held. Pictures are shown upright: the
// tag is applied once, where a JPEG's pixels or thumbnail come from its file
// (Bitmap32::LoadFile, LoadThumbnail), and a file written from an upright
// picture says 1. TIFF pages are set upright by their codec. Thread-safe.
#pragma once

#include "imagecore/ImageFormats.h"
#include "imagecore/PixelRecords.h"

#include <cstddef>
#include <cstdint>

class CxFile;

// Codes 1 to 8 as EXIF numbers them; any other value counts as 1.
// The EXIF tag that holds it.
constexpr uint16_t kExifOrientationTag = 0x0112;
constexpr int kOrientationUpright = 1;
constexpr int kOrientationTurnRight = 6;  // stored turned left: shown turned a quarter clockwise
constexpr int kOrientationTurnLeft = 8;

// Whether the picture as shown has its stored width as its height.
constexpr bool OrientationSwapsSides(int orientation) { return orientation >= 5 && orientation <= 8; }

// The value of an Orientation tag as its bytes hold it, in the byte order
// given: the first value of any integer type (BYTE, SHORT, LONG and their
// signed kinds; cameras write all of them); 0 for another type, too few
// bytes, or a value below 0 or beyond 16 bits. The EXIF record and the
// pictures read the tag through it alike.
uint16_t OrientationTagValue(uint16_t type, const uint8_t* value, size_t size, bool bigEndian);

// The orientation an EXIF block (its TIFF header first) gives; 1 when it has
// none or one outside 1 to 8, or the block is cut short.
int ExifBlockOrientation(const uint8_t* block, size_t size);
// The orientation of the EXIF block the header found in the stream (JPEG);
// 1 without one.
int StreamOrientation(CxFile* stream, const ImageHeader& header);

// The picture as it is to be shown: mirrored and turned in place (a turn
// swaps the sides). 1 done (nothing to do for 1), 0 out of memory with the
// picture unchanged.
int OrientPicture(Bitmap32* picture, int orientation);

// The same of samples of `components` bytes a pixel (1 to 4), rows
// top-down without gaps: the shown picture into `shown`, which holds as many
// bytes. False for another count of components.
bool OrientSamples(const uint8_t* samples, uint32_t width, uint32_t height, int components, int orientation,
                   uint8_t* shown);

// The orientation that does `first`, then `then`.
int ComposeOrientation(int first, int then);
// The orientation that undoes `orientation`.
int InverseOrientation(int orientation);
