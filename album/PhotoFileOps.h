// The album's file work on paths: deleting with the user's consent (trash or
// for good), copying and moving with a question per existing target and the
// busy indicator's percentage, drops of files onto a folder, and folder
// renames. The photo grid and the folder tree both use these.
//
// User-interface thread (the questions are message boxes).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/FileOps.h"

class CRenderWindow;

// Dropped files are moved when both paths lie on fixed local storage (not
// removable, network or optical) and copied otherwise.
bool AreBothOnFixedDrives(std::u16string_view first, std::u16string_view second);

// Asks first (trash: Yes/No; for good: a stronger Yes/No), then deletes. A
// path the trash refuses is offered for deletion for good. Returns the
// paths that are gone.
std::vector<std::u16string> DeletePathsAsking(const std::vector<std::u16string>& paths, bool useTrash,
                                              CRenderWindow* window);

// Copies or moves into the folder; per existing target Yes replaces, No
// skips, Cancel stops. A failed file is reported and loses nothing. With a
// window its busy indicator shows the percentage done.
plat::FileTransferResult TransferPathsAsking(const std::vector<std::u16string>& paths, std::u16string_view folder,
                                             bool move, CRenderWindow* window);

// A drop of names onto a folder ("/.../"): nothing when every name already
// lies in it or below it (compared exactly); otherwise its image files are
// moved (both on fixed storage) or copied into it, other names ignored.
// Returns 1 when the drop was taken.
int32_t DropPhotosInto(const std::vector<std::u16string>& names, std::u16string_view folder, CRenderWindow* window);

// Gives a folder ("/a/b" or "/a/b/") a new name in the same parent, never
// replacing anything. False for an unacceptable name or a failed rename.
bool RenameFolderTo(std::u16string_view folder, std::u16string_view newName);
