// Copying a file's bytes into another as a save does (a turned photo's tail,
// an edited photo's picture data, a photo written in place and the old bytes
// kept for its undoing): the holes of the source stay holes, so that a photo
// followed by a sparse tail (a preallocated download, a camera's reserved
// space) costs what its data costs in time and in disk, not its length.
#pragma once

#include <cstdint>

namespace plat {

// Copies `count` bytes of the file open as `from`, from `fromAt`, to the file
// open as `to`, at `toAt`. A range the source holds as a hole stays one:
// where `to` has no bytes yet it is skipped, where it has some they are
// punched out (written as zeros on a file system that punches none). `to` is
// at least toAt + count long afterwards. Neither descriptor's position is
// used or moved. False, errno set, on a failure, EIO when the source ends
// before fromAt + count (cut short meanwhile).
bool CopyFileBytes(int from, uint64_t fromAt, int to, uint64_t toAt, uint64_t count);

// Where the file open as `fd` next holds data at or after `at`: `end` when
// only a hole lies between (a file system that tells no holes holds data
// throughout). False, errno set, on a failure, EIO when the file ends before
// `end` with no data after `at`.
bool NextDataAt(int fd, uint64_t at, uint64_t end, uint64_t* data);

}  // namespace plat
