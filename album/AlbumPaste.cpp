// The album's two commands that open a document not taken from a file of the
// grid: the clipboard's picture, and a project file.
#include "album/AlbumPage.h"

#include <string>
#include <vector>

#include "imagecore/DocRecords.h"
#include "imagecore/Document.h"
#include "imagecore/metadata/ExifData.h"
#include "imagecore/RecordFile.h"
#include "platform/File.h"
#include "shell/EditorHooks.h"
#include "shell/FileDialogs.h"
#include "shell/PageOpen.h"
#include "ui/ClipboardPicture.h"
#include "ui/controls/TabFrame.h"
#include "ui/resources/StringTable.h"

namespace {

// The longest name a pasted picture is handed over with, in units.
constexpr size_t kPastedNameUnits = 1023;

}  // namespace

void CSAlbumPage::PasteAsNewImage() {
    CZKDoc doc;
    OwnedBitmap64 picture;
    if (!PasteImageFromClipboard(&picture))
        return;
    const char16_t* layerName = LookupText(u"pastelayer");
    if (!layerName)
        layerName = u"";
    if (!doc.AddLayer(&picture, layerName, -1))
        return;
    // Named as if it lay in the current folder; no file of that name is written.
    std::u16string name;
    if (const CFolderNode* folder = m_folderPage.CurrentNode())
        name = folder->GetPath();
    name += layerName;
    name += u".jpg";
    if (name.size() > kPastedNameUnits)
        name.resize(kPastedNameUnits);
    OpenImagePage(name.c_str(), kOpenFromMemory, &doc);
}

void CSAlbumPage::OpenProject() {
    std::vector<std::u16string> paths;
    if (!ShowOpenFiles(u"*.zkdoc|*.zkdoc", u"", false, paths) || paths.size() != 1)
        return;
    plat::CFile file;
    if (!file.Open(paths[0], plat::CFile::modeRead))
        return;
    CZKDoc doc;
    uint32_t metadataFlag = 0;
    CRecordDiskFile records(file);
    if (!ReadProject(&records, &doc, &metadataFlag))
        return;
    OpenImagePage(doc.path, kOpenFromMemory, &doc);
    // The tag items behind the document belong to a document page only; a
    // picture tab has no place for them.
    CSTabFrame* tabs = MainPageHost().tabs;
    CSTabPage* current = tabs ? tabs->Page(tabs->Current()) : nullptr;
    if (metadataFlag && current && (current->m_nFlags & kPageDocument))
        if (CExifData* metadata = EditorHooks().PageMetadata(current))
            ReadExifStream(metadata, file);
}
