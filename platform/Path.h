// Paths: UTF-16 text with '/' separators, compared exactly. Converted to the
// system's bytes only when they reach the operating system.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace plat {

// The one join helper: "a" + "b" -> "a/b"; never doubles a separator; an empty
// part gives the other unchanged; an absolute `b` still appends (no reset).
std::u16string JoinPath(std::u16string_view a, std::u16string_view b);

// "/x/y/name.ext" -> "name.ext"; a path ending in '/' gives "".
std::u16string_view PathFileName(std::u16string_view path);
// "/x/y/name.ext" -> "/x/y"; "name" -> ""; "/name" -> "/".
std::u16string_view PathDirectory(std::u16string_view path);
// Extension of the file name without the dot, "" when none: "a.tar.gz" -> "gz",
// "/pics.d/file" -> "", ".profile" -> "".
std::u16string_view PathExtension(std::u16string_view path);
// The path without the dot and extension of its file name: "/x/a.jpg" ->
// "/x/a"; a path without an extension is returned whole.
std::u16string_view PathWithoutExtension(std::u16string_view path);
// The file name without folder and extension: "/x/y/name.ext" -> "name".
std::u16string_view PathTitle(std::u16string_view path);

// The file-system form of a path and back, lossless both ways: the bytes of
// a name that is not UTF-8 travel as the lone surrogates U+DC80..U+DCFF, so a
// name read from the system opens the same file again. Text shown to the user
// shows those as U+FFFD; the path acted on keeps them. Every path or name
// that comes from the system (listings, arguments, drops, stored folders)
// comes through FromNativePath, never through the lossy FromUtf8.
std::string ToNativePath(std::u16string_view path);
std::u16string FromNativePath(std::string_view path);

// The program's arguments after its own name, each through FromNativePath.
std::vector<std::u16string> ArgumentsFromNative(int argc, const char* const* argv);

}  // namespace plat
