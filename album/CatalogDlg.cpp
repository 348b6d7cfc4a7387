#include "album/CatalogDlg.h"

CAddCatalogDlg::CAddCatalogDlg() : m_criteria{} {}
CAddCatalogDlg::~CAddCatalogDlg() { m_root.ClearRecursive(); }

bool CAddCatalogDlg::OnInitDialog() { return false; }
int32_t CAddCatalogDlg::OnSpriteMessage(SpriteMessage* message) { return CDialogSprite::OnSpriteMessage(message); }
void CAddCatalogDlg::OnOK() {}
void CAddCatalogDlg::Release(int32_t flag) {
    CDialogSprite::Release(flag);
    m_root.ClearRecursive();
    m_list.Release(flag);
}
bool CAddCatalogDlg::BuildPropertyTree() { return false; }
void CAddCatalogDlg::UpdateItemStates() {}
bool CAddCatalogDlg::ApplyCriteria() { return false; }

CPropItem* FindChildItem(CTreeNode* group, int32_t id) {
    if (!group)
        return nullptr;
    for (CTreeNode* child : group->children)
        if (auto* item = dynamic_cast<CPropItem*>(child); item && item->id == id)
            return item;
    return nullptr;
}

int32_t ParseCatalogDate(std::u16string_view) { return 0; }
