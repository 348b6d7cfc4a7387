#include "album/PhotoTags.h"

#include "album/PhotoIndex.h"
#include "ui/controls/FlatSimpleList.h"
#include "ui/controls/Tree.h"

CAddTagDlg::CAddTagDlg(std::u16string path, CTreeNode* tagRoot) : m_path(std::move(path)), m_pTagRoot(tagRoot) {}

CAddTagDlg::~CAddTagDlg() = default;

bool CAddTagDlg::OnInitDialog() { return false; }
int32_t CAddTagDlg::OnSpriteMessage(SpriteMessage* message) { return CDialogSprite::OnSpriteMessage(message); }
void CAddTagDlg::OnCommand(int32_t controlId) { CDialogSprite::OnCommand(controlId); }
void CAddTagDlg::OnOK() {}
void CAddTagDlg::Release(int32_t flag) { CDialogSprite::Release(flag); }
bool CAddTagDlg::LoadPhotoTags() { return false; }
void CAddTagDlg::FillKnownTags() {}
void CAddTagDlg::UpdateTagButtons() {}
void CAddTagDlg::RefillTagLists() {}
void CAddTagDlg::RemoveSelectedTag() {}
bool CAddTagDlg::AddTagWord(std::u16string_view) { return false; }
bool CAddTagDlg::ApplyTags() { return false; }
std::u16string CAddTagDlg::JoinedTags() const { return {}; }

bool RenewPhotoRecord(PhotoIndex&, std::u16string_view) { return false; }

bool DropTagOnNode(CSTree*, int32_t, const std::vector<std::u16string>&) { return true; }
