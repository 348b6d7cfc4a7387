#include "shell/UpdateDialog.h"

int32_t CUpdateDlg::OnSpriteMessage(SpriteMessage* message) { return CDialogSprite::OnSpriteMessage(message); }
void CUpdateDlg::OnCommand(int32_t controlId) { CDialogSprite::OnCommand(controlId); }
void CUpdateDlg::OnOK() { CDialogSprite::OnOK(); }
void ShowUpdateDialog(int32_t) {}
