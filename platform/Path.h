// Paths: UTF-16 text with '/' separators, compared exactly. Converted to UTF-8
// only when they reach the operating system.
#pragma once

#include <string>
#include <string_view>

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

// UTF-8 file-system form of a path and back.
std::string ToNativePath(std::u16string_view path);
std::u16string FromNativePath(std::string_view path);

}  // namespace plat
