// The program's composition: the application folders' services and pages
// installed into the seams the layers below declare (platform/Seams.h).
// main() runs it before the application starts, and the test of the
// program's start runs the same. The seams of the window (sprite messages,
// thread end events, the undo history's frame lock and busy indicator, the
// shut-down sequence, the service's news) are filled as the main window is
// created and starts; the crash-status hook by the application object.
//
// Header only: the shell's library does not link the folders above it.
#pragma once

#include "album/AlbumPage.h"
#include "editor/EditorRegistration.h"
#include "enlarger/EnlargerPage.h"
#include "shell/FileDialogSprite.h"
#include "shell/FileDialogs.h"
#include "shell/MessageDlg.h"

inline void ComposeProgram() {
    InstallMessageDialogs();
    static CDrawnFileDialogs fileDialogs;
    SetFileDialogService(&fileDialogs);
    RegisterEnlargerPage();
    RegisterAlbum();
    RegisterEditor();
}
