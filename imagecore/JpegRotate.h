// Lossless rotation of a JPEG file: the coded blocks are rearranged without
// decoding, the orientation tag is removed (the pixels now stand upright) and
// the EXIF thumbnail is turned with them.
#pragma once

// rotation: 1 turns 90 degrees clockwise, 2 by 180, 3 by 270. Refused (0,
// file untouched) for any other code, for a file that is no JPEG, and for a
// picture whose size is not a whole number of blocks in the direction that
// moves to the top-left edge. The result goes to a temporary file beside the
// photo, renamed over it only when complete. 1 rotated.
int RotateJpegLossless(const char16_t* path, int rotation);
