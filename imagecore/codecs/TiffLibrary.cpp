// libtiff, opened when a TIFF file is first read or written
// (platform/LateLibrary.h): it brings its own codecs' libraries with it.
#include "platform/LateLibrary.h"

#include <tiffio.h>

#include <cstdarg>

namespace {
// One library object serves every stub in this file, and the unnamed namespace keeps it out of
// reach of other sources. The number in the file name is the library's binary interface, and it
// has to agree with the tiffio.h this is compiled against: TIFFRGBAImage, for one, is a plain
// struct that the caller allocates and the library fills, so a different layout would corrupt the
// caller's memory. Change the header and this name together.
plat::CLateLibrary gTiff("libtiff.so.6");
}

// Each entry gives the library object, the return type, the function's name, its parameter list
// and the same parameters' names as call arguments. Both lists stand in their own parentheses so
// that the preprocessor takes their commas as part of one macro argument; a function without
// parameters passes (void) and (). Names and types follow tiffio.h, and the arguments must keep
// the order of the parameters. A variadic function cannot be listed this way, because its unnamed
// arguments cannot be named in a call. TIFFGetField, TIFFGetFieldDefaulted and TIFFSetField
// therefore have a macro of their own after this list, which looks its target up once, on the
// first call, keeps the result, and returns 0 if the lookup gave null.
ORBISCA_LATE_FUNCTION(gTiff, TIFF*, TIFFClientOpenExt,
                      (const char* name, const char* mode, thandle_t handle, TIFFReadWriteProc read,
                       TIFFReadWriteProc write, TIFFSeekProc seek, TIFFCloseProc close, TIFFSizeProc size,
                       TIFFMapFileProc map, TIFFUnmapFileProc unmap, TIFFOpenOptions* options),
                      (name, mode, handle, read, write, seek, close, size, map, unmap, options))
ORBISCA_LATE_FUNCTION(gTiff, TIFFOpenOptions*, TIFFOpenOptionsAlloc, (void), ())
ORBISCA_LATE_FUNCTION(gTiff, void, TIFFOpenOptionsFree, (TIFFOpenOptions * options), (options))
ORBISCA_LATE_FUNCTION(gTiff, void, TIFFOpenOptionsSetMaxSingleMemAlloc, (TIFFOpenOptions * options, tmsize_t most),
                      (options, most))
ORBISCA_LATE_FUNCTION(gTiff, void, TIFFOpenOptionsSetErrorHandlerExtR,
                      (TIFFOpenOptions * options, TIFFErrorHandlerExtR handler, void* data), (options, handler, data))
ORBISCA_LATE_FUNCTION(gTiff, void, TIFFOpenOptionsSetWarningHandlerExtR,
                      (TIFFOpenOptions * options, TIFFErrorHandlerExtR handler, void* data), (options, handler, data))
ORBISCA_LATE_FUNCTION(gTiff, TIFFErrorHandler, TIFFSetErrorHandler, (TIFFErrorHandler handler), (handler))
ORBISCA_LATE_FUNCTION(gTiff, TIFFErrorHandler, TIFFSetWarningHandler, (TIFFErrorHandler handler), (handler))
ORBISCA_LATE_FUNCTION(gTiff, void, TIFFClose, (TIFF * tif), (tif))
ORBISCA_LATE_FUNCTION(gTiff, int, TIFFFlush, (TIFF * tif), (tif))
ORBISCA_LATE_FUNCTION(gTiff, uint32_t, TIFFDefaultStripSize, (TIFF * tif, uint32_t request), (tif, request))
ORBISCA_LATE_FUNCTION(gTiff, uint64_t, TIFFGetStrileByteCount, (TIFF * tif, uint32_t strile), (tif, strile))
ORBISCA_LATE_FUNCTION(gTiff, uint64_t, TIFFGetStrileOffset, (TIFF * tif, uint32_t strile), (tif, strile))
ORBISCA_LATE_FUNCTION(gTiff, int, TIFFIsTiled, (TIFF * tif), (tif))
ORBISCA_LATE_FUNCTION(gTiff, uint32_t, TIFFNumberOfStrips, (TIFF * tif), (tif))
ORBISCA_LATE_FUNCTION(gTiff, uint32_t, TIFFNumberOfTiles, (TIFF * tif), (tif))
ORBISCA_LATE_FUNCTION(gTiff, tmsize_t, TIFFReadEncodedStrip, (TIFF * tif, uint32_t strip, void* buffer, tmsize_t size),
                      (tif, strip, buffer, size))
ORBISCA_LATE_FUNCTION(gTiff, int, TIFFRGBAImageOK, (TIFF * tif, char* problem), (tif, problem))
ORBISCA_LATE_FUNCTION(gTiff, int, TIFFRGBAImageBegin, (TIFFRGBAImage * reader, TIFF* tif, int stop, char* problem),
                      (reader, tif, stop, problem))
ORBISCA_LATE_FUNCTION(gTiff, int, TIFFRGBAImageGet,
                      (TIFFRGBAImage * reader, uint32_t* raster, uint32_t width, uint32_t height),
                      (reader, raster, width, height))
ORBISCA_LATE_FUNCTION(gTiff, void, TIFFRGBAImageEnd, (TIFFRGBAImage * reader), (reader))
ORBISCA_LATE_FUNCTION(gTiff, tmsize_t, TIFFScanlineSize, (TIFF * tif), (tif))
ORBISCA_LATE_FUNCTION(gTiff, tmsize_t, TIFFStripSize, (TIFF * tif), (tif))
ORBISCA_LATE_FUNCTION(gTiff, tmsize_t, TIFFTileSize, (TIFF * tif), (tif))
ORBISCA_LATE_FUNCTION(gTiff, int, TIFFReadBufferSetup, (TIFF * tif, void* buffer, tmsize_t size), (tif, buffer, size))
ORBISCA_LATE_FUNCTION(gTiff, int, TIFFReadDirectory, (TIFF * tif), (tif))
ORBISCA_LATE_FUNCTION(gTiff, int, TIFFSetDirectory, (TIFF * tif, tdir_t directory), (tif, directory))
ORBISCA_LATE_FUNCTION(gTiff, int, TIFFWriteScanline, (TIFF * tif, void* buffer, uint32_t row, uint16_t sample),
                      (tif, buffer, row, sample))

// The tag functions take their values as variable arguments: the stubs hand
// them on to the library's va_list forms.
#define ORBISCA_TIFF_TAG_FUNCTION(name, listName)                                                      \
    extern "C" int name(TIFF* tif, uint32_t tag, ...) {                                                \
        static const auto real = reinterpret_cast<int (*)(TIFF*, uint32_t, va_list)>(gTiff.Function(listName)); \
        if (!real)                                                                                     \
            return 0;                                                                                  \
        va_list values;                                                                                \
        va_start(values, tag);                                                                         \
        const int result = real(tif, tag, values);                                                     \
        va_end(values);                                                                                \
        return result;                                                                                 \
    }

ORBISCA_TIFF_TAG_FUNCTION(TIFFGetField, "TIFFVGetField")
ORBISCA_TIFF_TAG_FUNCTION(TIFFGetFieldDefaulted, "TIFFVGetFieldDefaulted")
ORBISCA_TIFF_TAG_FUNCTION(TIFFSetField, "TIFFVSetField")
