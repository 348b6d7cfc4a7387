// The EXIF dialog: the metadata of one photo as a tree of named values
// (file, general, camera, GPS), with Edit to correct a chosen set of fields
// and write them back into a JPEG, PNG or TIFF file, and a button that opens
// the photo's GPS position in a web map.
//
// The caller owns the record and the path and reads the record first.
// User-interface thread.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "imagecore/metadata/ExifData.h"
#include "imagecore/PixelRecords.h"
#include "imagecore/StagedSave.h"
#include "platform/File.h"
#include "ui/DialogSprite.h"
#include "ui/controls/PropertyList.h"

class CExifDlg : public CDialogSprite {
public:
    static constexpr int32_t kTemplate = 131;
    static constexpr int32_t kMapButton = 1126;
    static constexpr int32_t kListId = 1000;
    enum Group : int32_t { kGroupFile = 1001, kGroupGeneral = 1002, kGroupCamera = 1003, kGroupGps = 1004 };
    // The address of the web map; the query "?q=lat,lon" follows it.
    static constexpr const char16_t* kMapAddress = u"https://maps.google.com/";

    CExifDlg() = default;
    ~CExifDlg() override;

    bool OnInitDialog() override;
    int32_t OnSpriteMessage(SpriteMessage* message) override;
    void OnOK() override;
    void Release(int32_t flag) override;

    bool BuildPropertyTree();
    void UpdateButtons();
    // Writes the edited items into the record and the file; false when a value
    // is refused (the user is told) or the file cannot be written.
    bool SaveExif();
    // The address OpenMap opens.
    std::u16string MapAddress() const;
    void OpenMap();
    // The item with the id under a group; null when it was not built.
    CPropItem* FindItem(CTreeNode* group, int32_t id) const;
    bool CanWrite() const;

    CSPropertyList m_list;
    CPropItem m_root;
    Bitmap32List m_icons;
    int32_t m_bEditMode = 0;
    CTreeNode* m_pGeneral = nullptr;
    CTreeNode* m_pCamera = nullptr;
    CExifData* m_pExif = nullptr;
    const char16_t* m_pPath = nullptr;
    // The photo as the record was read from it: the edit is written only
    // over that file. Null: over the file the edit finds.
    const plat::FileIdentity* m_pRead = nullptr;

private:
    // The editable items' values as first shown: only what the user changed
    // goes back, as a shown value may be rounded (4.25 shows as 4.2) or cut.
    std::map<int32_t, std::u16string> m_initialTexts;
};

// "%c %d*%d'%.3f\"" of a GPS position: reference letter, whole degrees and
// minutes (rounded), seconds with three decimals.
std::u16string FormatGpsPosition(uint8_t ref, const ExifRational (&parts)[3]);
