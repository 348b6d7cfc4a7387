// Shared libraries that only some paths of the program use (TIFF files,
// printing to PDF) are opened the first time one of their functions is
// called, so that a start maps neither them nor the libraries they bring.
//
// A library's stub file (for example imagecore/codecs/TiffLibrary.cpp)
// includes the library's header and defines each function the program calls
// under the library's own name with ORBISCA_LATE_FUNCTION; the header's
// declaration makes the compiler check every signature. A C++ library's
// member functions (called directly, not through the object's table of
// virtual functions) are defined by their symbol with ORBISCA_LATE_MEMBER. The first call of any
// of them opens the library; each stub looks its function up once. The code
// that uses the library reads as before; the program is built with the
// library's headers only (cmake/Dependencies.cmake, Orbisca::late_*).
//
// When the library cannot be opened, every stub returns a value-initialised
// result (a null handle, 0) without calling anything; the library's first
// function on each path (an open, a create) then fails as on bad input, and
// Open says why.
#pragma once

#include <mutex>
#include <string>
#include <type_traits>

namespace plat {

class CLateLibrary {
public:
    explicit CLateLibrary(const char* soname) : soname_(soname) {}
    CLateLibrary(const CLateLibrary&) = delete;
    CLateLibrary& operator=(const CLateLibrary&) = delete;

    // The library's function `name`; null when the library or the function is
    // missing. Safe from any thread.
    void* Function(const char* name);
    // Opens the library: false (with the loader's reason in `why`) when it
    // cannot be opened.
    bool Open(std::string* why = nullptr);
    const char* Name() const { return soname_; }

private:
    const char* soname_;
    std::once_flag once_;
    void* handle_ = nullptr;
    std::string error_;
};

template <typename R>
R LateMissing() {
    if constexpr (!std::is_void_v<R>)
        return R{};
}

}  // namespace plat

// Defines the C function `name` of `library` (a plat::CLateLibrary): `params`
// is its parenthesised parameter list with names, `args` the names.
#define ORBISCA_LATE_FUNCTION(library, result, name, params, args)                                 \
    extern "C" result name params {                                                                \
        static const auto real = reinterpret_cast<result(*) params>((library).Function(#name));    \
        if (!real)                                                                                 \
            return plat::LateMissing<result>();                                                    \
        return real args;                                                                          \
    }

// Defines the C++ member function of `library` whose symbol is `symbol` (the
// mangled name, as `nm` shows it), under the name `stub`: `params` begins with
// the object pointer, as the call passes it; a missing library gives
// `missing`. The caller checks that the library opens before it constructs an
// object of it.
#define ORBISCA_LATE_MEMBER(library, result, stub, symbol, missing, params, args)                 \
    extern "C" result stub params __asm__(symbol);                                                 \
    extern "C" result stub params {                                                                \
        static const auto real = reinterpret_cast<result(*) params>((library).Function(symbol));   \
        if (!real)                                                                                 \
            return missing;                                                                        \
        return real args;                                                                          \
    }
