// The pixel stream of a Bitmap64 and the plane stream of a Plane8, the
// building blocks of the document records, and the lossless picture backup.
//
// Pixel stream: u16 width, u16 height, one u32 word per pixel (luma 12 bits,
// chroma 10 bits each: lossy), a u8 alpha flag and, with the flag, a u32 size
// and a zlib stream of the alpha bytes. Plane stream: u16 width, u16 height
// and, unless a side is 0, a u32 size and a zlib stream of the bytes. All
// little-endian. Writers refuse sides beyond 65535 rather than cut them;
// readers trust no size field further than the bytes that are left.
#pragma once

#include "imagecore/PixelRecords.h"
#include "imagecore/RecordFile.h"

#include <cstdint>

// Largest side the 16-bit size fields hold.
constexpr uint32_t kMaxRecordSide = 65535;

// Pixel word of one working-space pixel (B, G, R, A u16) and back (opaque).
uint32_t PackPixelWord(const uint16_t* bgra);
void UnpackPixelWord(uint32_t word, uint16_t* bgra);

// 1 written; 0 (nothing written) when a side is beyond 65535 or the work
// memory cannot be had. A record without pixels is written as 0 x 0.
int WritePixels64(const Bitmap64* picture, CRecordFile* file);
// 1 read; 0 on a short or impossible stream (the record is then left without
// pixels). A stream that ends after its words, or whose alpha plane does not
// decompress to exactly width x height bytes, reads as opaque.
int ReadPixels64(CRecordFile* file, Bitmap64* picture);

// 1 written (an empty plane as four zero bytes); 0, nothing written, when a
// side is beyond 65535 or compression fails.
int WritePlane8(const Plane8* plane, CRecordFile* file);
// 1 read (a 0 side empties the plane); 0 on any fault, the plane unchanged.
int ReadPlane8(CRecordFile* file, Plane8* plane);

// The lossless variant for a picture that must come back exactly (the filter
// preview's backup of the picture before an Apply): u8 version 1, u8 header
// size 16, u16 reserved, u32 width, u32 height, u32 compressed size S, then
// S bytes of zlib stream of the raw pixels (u16 B, G, R, A per pixel).
int WritePixels64Lossless(const Bitmap64* picture, CRecordFile* file);
// 1 read, the record holding exactly the pixels written; 0 on any fault, the
// record unchanged.
int ReadPixels64Lossless(CRecordFile* file, Bitmap64* picture);
