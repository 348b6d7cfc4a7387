// LibRaw, opened when a camera RAW file is first read (platform/LateLibrary.h):
// it brings its colour management and OpenMP libraries with it. The program
// calls LibRaw's member functions below directly; every other call goes
// through the object's virtual functions, which the library's own constructor
// sets up.
#include "imagecore/CameraRaw.h"
#include "platform/LateLibrary.h"

#include <libraw/libraw.h>

namespace {
plat::CLateLibrary gRaw("libraw_r.so.20");
}

bool RawLibraryPresent() { return gRaw.Open(); }

ORBISCA_LATE_MEMBER(gRaw, void, LateLibRawConstruct, "_ZN6LibRawC1Ej", void(), (LibRaw * self, unsigned options),
                    (self, options))
ORBISCA_LATE_MEMBER(gRaw, int, LateLibRawOpenFile, "_ZN6LibRaw9open_fileEPKcx", LIBRAW_IO_ERROR,
                    (LibRaw * self, const char* path, INT64 bufferedBytes), (self, path, bufferedBytes))
ORBISCA_LATE_MEMBER(gRaw, int, LateLibRawUnpack, "_ZN6LibRaw6unpackEv", LIBRAW_IO_ERROR, (LibRaw * self), (self))
ORBISCA_LATE_MEMBER(gRaw, int, LateLibRawUnpackThumb, "_ZN6LibRaw12unpack_thumbEv", LIBRAW_IO_ERROR,
                    (LibRaw * self), (self))
ORBISCA_LATE_MEMBER(gRaw, int, LateLibRawProcess, "_ZN6LibRaw13dcraw_processEv", LIBRAW_IO_ERROR, (LibRaw * self),
                    (self))
ORBISCA_LATE_MEMBER(gRaw, int, LateLibRawIsJpegThumb, "_ZN6LibRaw13is_jpeg_thumbEv", 0, (LibRaw * self), (self))
ORBISCA_LATE_MEMBER(gRaw, void, LateLibRawRecycle, "_ZN6LibRaw7recycleEv", void(), (LibRaw * self), (self))
