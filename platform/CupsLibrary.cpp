// The print library, opened when printing is first asked for
// (platform/LateLibrary.h): it and the many libraries it brings (network,
// security, service discovery) are not loaded at every start of the program.
#include "platform/LateLibrary.h"
#include "platform/PrintSystem.h"

#include <cups/cups.h>

namespace {
// The 2 is the ABI number of the library. The ipp functions below are looked up through this same
// object, since libcups holds them too.
plat::CLateLibrary gCups("libcups.so.2");
}

// Answers by opening the library rather than looking for its file, so asking can itself bring the
// loading cost. True speaks of the library alone, not of a printer or a running print server. The
// qualified name defines a function already declared in the namespace, so a signature that drifts
// from its declaration fails to compile.
bool plat::CupsLibraryPresent() { return gCups.Open(); }

// These entries stand at global scope because cups.h declares its C functions there. Functions
// that hand out memory and those that free it go through one library object: cupsGetDests2 with
// cupsFreeDests, cupsCopyDestInfo with cupsFreeDestInfo. A function without parameters, such as
// cupsLastErrorString, has (void) as its parameter list but () as its arguments, since void can be
// declared but not passed.
ORBISCA_LATE_FUNCTION(gCups, int, cupsGetDests2, (http_t * http, cups_dest_t** dests), (http, dests))
ORBISCA_LATE_FUNCTION(gCups, cups_dest_t*, cupsGetDest,
                      (const char* name, const char* instance, int count, cups_dest_t* dests),
                      (name, instance, count, dests))
ORBISCA_LATE_FUNCTION(gCups, void, cupsFreeDests, (int count, cups_dest_t* dests), (count, dests))
ORBISCA_LATE_FUNCTION(gCups, cups_dinfo_t*, cupsCopyDestInfo, (http_t * http, cups_dest_t* dest), (http, dest))
ORBISCA_LATE_FUNCTION(gCups, void, cupsFreeDestInfo, (cups_dinfo_t * info), (info))
ORBISCA_LATE_FUNCTION(gCups, const char*, cupsGetOption, (const char* name, int count, cups_option_t* options),
                      (name, count, options))
ORBISCA_LATE_FUNCTION(gCups, int, cupsGetDestMediaDefault,
                      (http_t * http, cups_dest_t* dest, cups_dinfo_t* info, unsigned flags, cups_size_t* size),
                      (http, dest, info, flags, size))
ORBISCA_LATE_FUNCTION(gCups, int, cupsGetDestMediaCount,
                      (http_t * http, cups_dest_t* dest, cups_dinfo_t* info, unsigned flags),
                      (http, dest, info, flags))
ORBISCA_LATE_FUNCTION(gCups, int, cupsGetDestMediaByIndex,
                      (http_t * http, cups_dest_t* dest, cups_dinfo_t* info, int n, unsigned flags,
                       cups_size_t* size),
                      (http, dest, info, n, flags, size))
ORBISCA_LATE_FUNCTION(gCups, ipp_attribute_t*, cupsFindDestDefault,
                      (http_t * http, cups_dest_t* dest, cups_dinfo_t* info, const char* option),
                      (http, dest, info, option))
ORBISCA_LATE_FUNCTION(gCups, ipp_tag_t, ippGetValueTag, (ipp_attribute_t * attr), (attr))
ORBISCA_LATE_FUNCTION(gCups, int, ippGetResolution, (ipp_attribute_t * attr, int element, int* y, ipp_res_t* units),
                      (attr, element, y, units))
ORBISCA_LATE_FUNCTION(gCups, int, cupsPrintFile2,
                      (http_t * http, const char* name, const char* path, const char* title, int count,
                       cups_option_t* options),
                      (http, name, path, title, count, options))
ORBISCA_LATE_FUNCTION(gCups, const char*, cupsLastErrorString, (void), ())
