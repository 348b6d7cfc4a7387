# Every library is a Debian package installed by scripts/install-deps.
find_package(Threads REQUIRED)
find_package(PkgConfig REQUIRED)
find_package(TBB REQUIRED)
find_package(exiv2 REQUIRED)
pkg_check_modules(JPEG REQUIRED IMPORTED_TARGET libjpeg)
pkg_check_modules(TURBOJPEG REQUIRED IMPORTED_TARGET libturbojpeg)
pkg_check_modules(PNG REQUIRED IMPORTED_TARGET libpng16)
pkg_check_modules(TIFF REQUIRED IMPORTED_TARGET libtiff-4)
pkg_check_modules(RAW REQUIRED IMPORTED_TARGET libraw_r)
pkg_check_modules(ZLIB REQUIRED IMPORTED_TARGET zlib)
pkg_check_modules(SDL2 REQUIRED IMPORTED_TARGET sdl2)
pkg_check_modules(X11 REQUIRED IMPORTED_TARGET x11)
pkg_check_modules(FREETYPE REQUIRED IMPORTED_TARGET freetype2)
pkg_check_modules(FONTCONFIG REQUIRED IMPORTED_TARGET fontconfig)
pkg_check_modules(GIO REQUIRED IMPORTED_TARGET gio-2.0 gio-unix-2.0)
if(ORBISCA_TESTS)
    find_package(GTest REQUIRED)
endif()
# Printing: cairo draws the pages as PDF, CUPS (no pkg-config file) takes the
# jobs. The program opens libcups.so.2 when it first prints (its headers are
# needed here, the library at run time).
pkg_check_modules(CAIRO REQUIRED IMPORTED_TARGET cairo-pdf)
find_path(CUPS_INCLUDE_DIR cups/cups.h REQUIRED)
find_library(CUPS_LIBRARY cups REQUIRED)
add_library(Orbisca::cups INTERFACE IMPORTED)
target_include_directories(Orbisca::cups INTERFACE ${CUPS_INCLUDE_DIR})
target_link_libraries(Orbisca::cups INTERFACE ${CMAKE_DL_LIBS})
# Windows metafiles are drawn by libwmf, opened when the first one is drawn
# (platform/LateLibrary.h; its headers are needed here, the library at run time).
find_path(WMF_INCLUDE_DIR libwmf/api.h REQUIRED)
add_library(Orbisca::wmf INTERFACE IMPORTED)
target_include_directories(Orbisca::wmf INTERFACE ${WMF_INCLUDE_DIR})
target_link_libraries(Orbisca::wmf INTERFACE PkgConfig::FREETYPE ${CMAKE_DL_LIBS})

# Libraries opened when their path is first taken (platform/LateLibrary.h):
# TIFF files, camera RAW files, printing to PDF. The program is built with
# their headers only, so that a start maps neither them nor what they bring;
# a test or benchmark that calls one itself links the library (PkgConfig::...).
foreach(late TIFF RAW CAIRO)
    string(TOLOWER ${late} name)
    add_library(Orbisca::late_${name} INTERFACE IMPORTED)
    target_include_directories(Orbisca::late_${name} INTERFACE ${${late}_INCLUDE_DIRS})
    target_compile_options(Orbisca::late_${name} INTERFACE ${${late}_CFLAGS_OTHER})
    target_link_libraries(Orbisca::late_${name} INTERFACE ${CMAKE_DL_LIBS})
endforeach()
