// The property list: a two-column tree of named, typed values (name column
// and value column) edited in place. Typed values go through an embedded
// edit shown over the value, choices through a popup menu. Each row is a
// CPropItem; the owner builds the items with the adding functions, marks the
// ones the user may change as editable, and reads the value texts back after
// CommitEdit. Every commit tells an input parent with SM_PROPERTY_COMMIT
// (long parameter: the item), before the value is checked; a refused value
// is explained in a message box ("propUpdateErr", "dlgUpdateRange") and the
// item keeps its old value.
//
// Threads: as the tree. The value images, the cut flags and the drawn value
// positions are written on the render thread and read by the mouse, both
// under the list's draw lock.
#pragma once

#include <cstdint>
#include <vector>

#include "imagecore/metadata/ExifData.h"
#include "imagecore/PixelRecords.h"
#include "ui/controls/Edit.h"
#include "ui/controls/Menu.h"
#include "ui/controls/PropChoices.h"
#include "ui/controls/Tree.h"

enum PropertyKind : int32_t {
    kPropUnsigned = 1,
    kPropSigned = 3,
    kPropRational = 4,
    kPropText = 6,
    kPropChoice = 7,
};

class CPropItem : public CTreeNode {
public:
    static constexpr size_t kValueUnits = 256;

    CPropItem() = default;
    ~CPropItem() override;
    void Clear() override;

    // Replaces the choices with those of a choice-list text (ParsePropChoices).
    bool SetChoices(const char16_t* text);
    // The name of the choice with the id; null when none has it.
    const char16_t* ChoiceName(int32_t choiceId) const;

    int32_t id = 0;
    char16_t value[kValueUnits] = {};
    int32_t kind = 0;
    int32_t minimum = 0;  // text items: the maximum length
    int32_t maximum = 0;  // text items: the edit filter mode
    int32_t selectedChoice = 0;
    std::vector<PropChoice> choices;
    uint8_t editable = 0;
    uint8_t enabled = 1;
    uint8_t hasValue = 1;  // 0 shows "Unknown"
    Bitmap32 valueImage;
    int32_t valueCut = 0;
    int32_t valueX = 0;  // where the value was drawn, list coordinates
    int32_t valueY = 0;
};

// Each adds one item under the parent and returns 1, or 0 when the value is
// absent (and not forced) or memory runs out. A forced absent value shows "Unknown".
int AddUnsignedProperty(int32_t id, uint32_t value, const char16_t* label, CTreeNode* parent, uint32_t absent,
                        bool force);
int AddSignedProperty(int32_t id, int32_t value, const char16_t* label, CTreeNode* parent, int32_t absent,
                      bool force);
int AddTextProperty(int32_t id, const char16_t* text, const char16_t* label, CTreeNode* parent, bool force);
int AddDateProperty(int32_t id, const SYSTEMTIME& date, const char16_t* label, CTreeNode* parent, bool force);
int AddChoiceProperty(int32_t id, const char16_t* label, const char16_t* choiceText, int32_t selected,
                      CTreeNode* parent, bool force);
// The rational packs the numerator in the low and the denominator in the high 32 bits.
int AddRationalProperty(int32_t id, uint64_t rational, const char16_t* label, CTreeNode* parent, bool force);

// The value text of a rational: "%.1f" above 1, else the fraction in its
// unit form "%d/%d", "0" for a zero numerator.
void FormatRationalValue(char16_t* buffer, size_t size, int32_t numerator, int32_t denominator);

class CSPropertyList : public CSTree {
public:
    enum EditMode : int32_t { kEditNone = 0, kEditTyped = 1, kEditMenu = 2, kEditNarrowed = 3 };
    static constexpr int32_t kEditId = 1;
    static constexpr int32_t kMenuId = 2;

    CSPropertyList();
    ~CSPropertyList() override;

    bool OnCreate() override;
    int32_t DrawRow(int32_t row) override;
    void OnMouseMove(plat::Point point, uint32_t flags) override;
    void OnLButtonDown(plat::Point point, uint32_t flags) override;
    bool OnSetCursor(plat::Point point) override;
    int32_t OnSpriteMessage(SpriteMessage* message) override;
    void GetValue(char16_t* buffer, size_t size) override;

    // Ends the current edit and starts one on the row (-1: only ends).
    void StartEdit(int32_t row);
    // Ends the current edit; 1 when the value was stored or there was nothing
    // to store, 0 when the typed text was refused.
    int32_t CommitEdit();
    // The item of a row; null for none or a node that is not an item.
    CPropItem* ItemOfRow(int32_t row) const;

    OwnedBitmap32 m_editImage;  // propedit.png
    CPropItem* m_pEditing = nullptr;
    CEditSprite* m_pActiveEditor = nullptr;
    int32_t m_nEditMode = kEditNone;
    CEditSprite m_edit;
    CSMenu m_menu;
    int32_t m_nNameWidth = 100;

private:
    bool RenderValueText(CPropItem* item);
    void HideEdit();
    int32_t Refuse(const std::u16string& text);
};
