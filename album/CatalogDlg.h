// The catalog condition dialog: the name of a saved search catalog and its
// conditions as a property tree (basic information, tags and time, EXIF),
// turned into one criteria record on OK. Contradictory ranges, unreadable
// numbers and dates, no condition at all and a missing name are refused with
// a message and the dialog stays open. A time range takes its "To" day in:
// the record keeps the day after it, the dialog shows and reads the day.
//
// The caller builds it from its template, may copy a catalog's criteria and
// name into it, runs it and takes both back after a result of 1.
// User-interface thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "album/SearchCriteria.h"
#include "ui/DialogSprite.h"
#include "ui/controls/PropertyList.h"

class CAddCatalogDlg : public CDialogSprite {
public:
    static constexpr int32_t kTemplate = 134;
    static constexpr int32_t kNameEditId = 1003;
    static constexpr int32_t kListId = 1000;
    enum Group : int32_t { kGroupBasic = 1001, kGroupExif = 1002, kGroupTagTime = 1003 };

    CAddCatalogDlg();
    ~CAddCatalogDlg() override;

    bool OnInitDialog() override;
    int32_t OnSpriteMessage(SpriteMessage* message) override;
    void OnOK() override;
    void Release(int32_t flag) override;

    // Builds the groups and items from the criteria; false when a group
    // cannot be made.
    bool BuildPropertyTree();
    // Sets which items may be edited from the current choices.
    void UpdateItemStates();
    // Rebuilds the criteria from the items; false (after a message) at the
    // first contradiction, with no condition or without a name.
    bool ApplyCriteria();

    CSPropertyList m_list;
    CPropItem m_root;
    CPropItem* m_pBasic = nullptr;
    CPropItem* m_pExif = nullptr;
    CPropItem* m_pTagTime = nullptr;
    SearchCriteria m_criteria;
    std::u16string m_name;  // bound to the name edit
};

// The item with the id among the group's children; null when none.
CPropItem* FindChildItem(CTreeNode* group, int32_t id);
// A date text ("2012-05-03", "2012/5/3", "2012 5 3") as year x 10000 + month
// x 100 + day; 0 when it is not a date from 1980 to 2100.
int32_t ParseCatalogDate(std::u16string_view text);
