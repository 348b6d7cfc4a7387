/*
 * Keeps the menu icons in one process-wide list and fills it from the first skin folder whose
 * strip loads.
 */
#include "shell/MenuImages.h"

#include "platform/File.h"
#include "platform/Path.h"
#include "ui/resources/UIResources.h"

Bitmap32List& MenuImageList() {
    static Bitmap32List list;
    return list;
}

bool LoadMenuImages() {
    MenuImageList().Free();  // a second start loads them again
    const CSkinPaths& paths = UIResources().skinPaths;
    // A strip that exists but fails to load also falls through to the basic folder.
    for (const std::u16string& folder : {paths.skinFolder, paths.basicFolder}) {
        const std::u16string path = plat::JoinPath(folder, u"menuicon.png");
        if (!folder.empty() && plat::FileExists(path) && MenuImageList().LoadStrip(path.c_str(), kMenuIconWidth))
            return true;
    }
    return false;
}
