/*
 * Reads the orientation code from an EXIF block and applies, combines and inverts such codes.
 * StreamOrientation loads the block and ExifBlockOrientation searches its first directory;
 * failures on that path end as upright, so callers need no error case. OrientPicture and
 * OrientSamples both go through WalkShown, which fills the result in order while stepping through
 * the stored pixels by kWalks. ComposeOrientation and InverseOrientation work on kMotions instead.
 * The two tables describe the same eight codes and must be changed together.
 */
#include "imagecore/Orientation.h"

#include "imagecore/codecs/CxFile.h"
#include "platform/ByteOrder.h"
#include "platform/Memory.h"

namespace {

// Tag and type of two bytes each, then a count and a value or offset of four bytes each.
constexpr size_t kIfdEntryBytes = 12;

// Bytes of one value of an integer TIFF type, signed or not; 0 for others.
size_t IntegerUnit(uint16_t type) {
    switch (type) {
    case 1:  // BYTE
    case 6:  // SBYTE
        return 1;
    case 3:  // SHORT
    case 8:  // SSHORT
        return 2;
    case 4:  // LONG
    case 9:  // SLONG
        return 4;
    default:
        return 0;
    }
}
// A larger block is not read at all and counts as upright, which bounds what StreamOrientation
// allocates.
constexpr uint32_t kMaxOrientationBlock = 65535;

// Both tables below have nine entries and are indexed by the code without a check, so a code from
// outside has to pass through here first.
int Valid(int orientation) { return orientation >= 1 && orientation <= 8 ? orientation : kOrientationUpright; }

// Each code as a mirror (left to right, done first) and the clockwise
// quarter turns after it.
struct Motion {
    int turns;
    bool mirror;
};
// Indexed by the code itself; entry 0 only fills the place. Code 5 is a mirror and then three
// clockwise turns, which together exchange columns and rows.
constexpr Motion kMotions[9] = {{0, false}, {0, false}, {0, true}, {2, false}, {2, true},
                                {3, true},  {1, false}, {1, true}, {3, false}};

// The eight codes hold each pairing of 0 to 3 turns with or without a mirror exactly once, so a
// match exists whenever `turns` is in that range. The search starts at 1 so that the filler entry
// is not returned.
int CodeOf(Motion m) {
    for (int code = 1; code <= 8; ++code)
        if (kMotions[code].turns == m.turns && kMotions[code].mirror == m.mirror)
            return code;
    return kOrientationUpright;
}

// Where pixel (X, Y) of the shown picture lies in the stored one, as the
// stored position of (0, 0) and the steps of X and Y, in (column, row) pairs.
struct Walk {
    int origin[2][2];  // per axis: factor of (width - 1), factor of (height - 1)
    int stepX[2];
    int stepY[2];
};
// Entry 6, for example, starts at column 0 of the last stored row; a step right in the shown
// picture goes up one stored row, and a step down goes one column right.
constexpr Walk kWalks[9] = {
    {{{0, 0}, {0, 0}}, {1, 0}, {0, 1}},   {{{0, 0}, {0, 0}}, {1, 0}, {0, 1}},
    {{{1, 0}, {0, 0}}, {-1, 0}, {0, 1}},  {{{1, 0}, {0, 1}}, {-1, 0}, {0, -1}},
    {{{0, 0}, {0, 1}}, {1, 0}, {0, -1}},  {{{0, 0}, {0, 0}}, {0, 1}, {1, 0}},
    {{{0, 0}, {0, 1}}, {0, -1}, {1, 0}},  {{{1, 0}, {0, 1}}, {0, -1}, {-1, 0}},
    {{{1, 0}, {0, 0}}, {0, 1}, {-1, 0}},
};

}  // namespace

uint16_t OrientationTagValue(uint16_t type, const uint8_t* value, size_t size, bool bigEndian) {
    const size_t unit = IntegerUnit(type);
    if (!value || unit == 0 || size < unit)
        return 0;
    // Signed types are widened with their sign, so an SSHORT of FFFF becomes -1 and is rejected
    // below instead of passing as 65535.
    const bool sign = type == 6 || type == 8 || type == 9;
    int64_t v = 0;
    if (unit == 1)
        v = sign ? int64_t(int8_t(value[0])) : int64_t(value[0]);
    else if (unit == 2)
        v = sign ? int64_t(int16_t(plat::Get16(value, bigEndian))) : int64_t(plat::Get16(value, bigEndian));
    else
        v = sign ? int64_t(int32_t(plat::Get32(value, bigEndian))) : int64_t(plat::Get32(value, bigEndian));
    // The range is tested before narrowing: a LONG of 65542 gives 0, where cutting it to 16 bits
    // would give 6.
    return v >= 0 && v <= 0xFFFF ? uint16_t(v) : 0;
}

int ExifBlockOrientation(const uint8_t* block, size_t size) {
    if (!block || size < 8 || block[0] != block[1] || (block[0] != 'I' && block[0] != 'M'))
        return kOrientationUpright;
    const bool big = block[0] == 'M';
    if (plat::Get16(block + 2, big) != 42)
        return kOrientationUpright;
    const uint32_t ifd = plat::Get32(block + 4, big);
    // The offset is compared with the size first so that the subtraction cannot wrap.
    if (ifd > size || size - ifd < 2)
        return kOrientationUpright;
    const uint16_t count = plat::Get16(block + ifd, big);
    for (uint32_t i = 0; i < count; ++i) {
        const uint64_t at = uint64_t(ifd) + 2 + uint64_t(i) * kIfdEntryBytes;
        // A count that promises more entries than the block holds does not spoil the block: the
        // entries that fit are still searched.
        if (at + kIfdEntryBytes > size)
            break;
        const uint8_t* e = block + at;
        if (plat::Get16(e, big) != kExifOrientationTag)
            continue;
        // One value lies in the entry itself; more lie where it points.
        const uint16_t type = plat::Get16(e + 2, big);
        // An unknown type has unit 0, so this one product catches it as well as a count of 0. It
        // is 64-bit because the count may fill 32 bits.
        const uint64_t bytes = uint64_t(plat::Get32(e + 4, big)) * IntegerUnit(type);
        if (bytes == 0)
            return kOrientationUpright;
        // Two SHORTs take 4 bytes and lie in the entry at offset 8; three take 6, so those four
        // bytes are an offset into the block instead.
        const uint64_t valueAt = bytes <= 4 ? at + 8 : plat::Get32(e + 8, big);
        if (valueAt > size)
            return kOrientationUpright;
        // The first orientation entry decides, even when its value is invalid. If `valueAt` equals
        // `size`, no bytes remain, the value is 0 and Valid makes it upright.
        return Valid(OrientationTagValue(type, block + valueAt, size_t(size - valueAt), big));
    }
    return kOrientationUpright;
}

int StreamOrientation(CxFile* stream, const ImageHeader& header) {
    if (!stream || header.exifSize == 0 || header.exifSize > kMaxOrientationBlock || header.exifOffset < 0)
        return kOrientationUpright;
    auto block = plat::AllocArray<uint8_t>(header.exifSize);
    // The stream is left where the read ended, so a caller that goes on reading has to seek again.
    // A short read counts as no orientation.
    if (!block || !stream->Seek(header.exifOffset, 0) ||
        stream->Read(block.get(), 1, header.exifSize) != header.exifSize)
        return kOrientationUpright;
    return ExifBlockOrientation(block.get(), header.exifSize);
}

namespace {

// The pixels of a stored picture (rows top-down, without gaps) walked into
// `shown` as the orientation shows them.
template <typename Pixel>
void WalkShown(const Pixel* source, uint32_t w, uint32_t h, int orientation, Pixel* shown) {
    const bool turned = OrientationSwapsSides(orientation);
    const uint32_t shownWidth = turned ? h : w, shownHeight = turned ? w : h;
    // `orientation` must already have passed Valid. `source` and `shown` must not overlap, since
    // stored pixels are read after others have been written.
    const Walk& walk = kWalks[orientation];
    const int64_t sides[2] = {int64_t(w) - 1, int64_t(h) - 1};
    const int64_t originX = walk.origin[0][0] * sides[0] + walk.origin[0][1] * sides[1];
    const int64_t originY = walk.origin[1][0] * sides[0] + walk.origin[1][1] * sides[1];
    // A step of rows and columns becomes one signed step through the linear index. For code 6 and
    // a 3 by 2 picture, the start is 3, `stepX` is -3 and `stepY` is 1, so the shown rows read
    // pixels 3 0, 4 1 and 5 2.
    const int64_t stepX = int64_t(walk.stepX[1]) * w + walk.stepX[0];
    const int64_t stepY = int64_t(walk.stepY[1]) * w + walk.stepY[0];
    int64_t rowStart = originY * int64_t(w) + originX;
    for (uint32_t y = 0; y < shownHeight; ++y, rowStart += stepY) {
        Pixel* out = shown + uint64_t(y) * shownWidth;
        // The position is an index and not a pointer because it steps outside the picture after a
        // row's last pixel, as from 0 to -3 in that example; it is not used there.
        int64_t at = rowStart;
        for (uint32_t x = 0; x < shownWidth; ++x, at += stepX)
            out[x] = source[at];
    }
}

// A pixel of N bytes that is copied as a whole. Holding only bytes, it needs no alignment, so
// samples may start at any address.
template <size_t N>
struct PixelOf {
    uint8_t c[N];
};

}  // namespace

int OrientPicture(Bitmap32* picture, int orientation) {
    orientation = Valid(orientation);
    // A null picture or one without pixels counts as done, not as a failure.
    if (!picture || !picture->pixels || orientation == kOrientationUpright)
        return 1;
    const uint32_t w = picture->width, h = picture->height;
    const bool turned = OrientationSwapsSides(orientation);
    OwnedBitmap32 shown;
    if (!shown.Create(turned ? h : w, turned ? w : h))
        return 0;
    WalkShown(reinterpret_cast<const uint32_t*>(picture->pixels), w, h, orientation, shown.Row32(0));
    // The picture changes only here, after the walk has read all its pixels; a failed allocation
    // above therefore leaves it as it was.
    TakePixels<Bitmap32>(picture, &shown);
    return 1;
}

bool OrientSamples(const uint8_t* samples, uint32_t width, uint32_t height, int components, int orientation,
                   uint8_t* shown) {
    // Unlike OrientPicture, this has no shortcut for upright: `shown` is a separate buffer, and
    // code 1 walks straight through to fill it.
    orientation = Valid(orientation);
    switch (components) {
    case 1: WalkShown(samples, width, height, orientation, shown); return true;
    case 2:
        WalkShown(reinterpret_cast<const PixelOf<2>*>(samples), width, height, orientation,
                  reinterpret_cast<PixelOf<2>*>(shown));
        return true;
    case 3:
        WalkShown(reinterpret_cast<const PixelOf<3>*>(samples), width, height, orientation,
                  reinterpret_cast<PixelOf<3>*>(shown));
        return true;
    case 4:
        WalkShown(reinterpret_cast<const PixelOf<4>*>(samples), width, height, orientation,
                  reinterpret_cast<PixelOf<4>*>(shown));
        return true;
    default: return false;
    }
}

int ComposeOrientation(int first, int then) {
    const Motion a = kMotions[Valid(first)], b = kMotions[Valid(then)];
    // A mirror after a turn is the opposite turn before the mirror.
    const int turns = ((b.mirror ? -a.turns : a.turns) + b.turns + 4) % 4;
    // Two mirrors cancel, so the result is mirrored only when exactly one of the two is.
    return CodeOf(Motion{turns, a.mirror != b.mirror});
}

// Tries the eight codes until one composes to upright: 6 is undone by 8, while 3 and the mirrored
// codes undo themselves. An invalid code counts as upright and gives 1.
int InverseOrientation(int orientation) {
    for (int code = 1; code <= 8; ++code)
        if (ComposeOrientation(orientation, code) == kOrientationUpright)
            return code;
    return kOrientationUpright;
}
