// Lossless turns of a JPEG file: the coded blocks are rearranged without
// decoding, so that the file stands as the user saw it, turned; the
// orientation tag is removed (the pixels now stand upright) and the EXIF
// thumbnail is turned with them, into the room its block has (made smaller
// where there is none). The pictures its MP index lists after it
// show its scene (an HDR photo's gain map, a camera's large preview, the
// other view of a stereo pair): each is turned with it, without loss where
// its blocks allow and else coded again from its own pixels at its own
// quality (JpegReencode.h); the index gets their sizes and where they now
// lie, and the packet's container directory their lengths. A set of views
// side by side (a stereo pair) is turned only where its views stay side by
// side in their order. Everything else that follows the picture's end
// marker (a phone's video, what lies between the pictures) follows the
// turned pictures byte for byte.
#pragma once

// Why a turn was refused; or, of a photo turned, what it could not keep.
enum class LosslessTurnRefusal {
    kNone,           // turned, or a request no caller makes (a code outside 0 to 3, no path)
    kUnreadable,     // the file could not be read
    kNotJpeg,        // the file holds no JPEG picture
    kPartialBlocks,  // the edge that would move to the top or left is not a whole block
    kTooLarge,       // more than the turn may hold in memory
    kDamaged,        // the coded data could not be read through, or is too short for its picture
    kThumbnailTooLarge,  // the EXIF thumbnail is larger than a thumbnail can be (ExifThumbnail.h)
    kUnwritable,     // the turned file could not be written in place
    kChanged,        // the file was replaced, removed or written to while it was turned: left as it is
    kReadOnly,       // the file may not be written (its mode makes it read-only)
    kBusy,           // another program kept the file locked: left as it is
    kPutBack,        // a save of the file cut short was put back while it was turned: left as it is
    kListUnwritable, // the write in place it needs could not be noted in the user's data folder
    kIndexedTail,    // pictures after it (an MPO's) are found through an index that cannot be kept right
    kStereoPair,     // its pictures are views side by side, which the turn would stack or swap
    kStoredPictureUnreadable,  // a picture its index lists after it cannot be read to be turned
    kThumbnailDropped,  // turned (1), without its EXIF thumbnail: it could not be turned, nor fit made smaller
};

// rotation: the turn of the picture as shown (its EXIF orientation applied):
// 1 a quarter clockwise, 2 a half, 3 a quarter counter-clockwise, 0 none
// (the file is rewritten to stand as shown). Refused (0, file untouched) for
// any other code and for the reasons above, said in `why` (may be null). The
// result goes to a file beside the photo, renamed over it only when complete
// and only while the path still names the file that was read. 1 turned,
// `why` then kNone, or kThumbnailDropped when its thumbnail was left out.
// `cause` (may be null) is the errno of a kUnwritable refusal, 0 otherwise
// or when the system gave none.
int RotateJpegLossless(const char16_t* path, int rotation, LosslessTurnRefusal* why = nullptr, int* cause = nullptr);
