// The search-scope dialog: the folder tree of the fixed mounts with a check
// box on every folder; a checked folder takes its whole subtree. OK replaces
// the scope folders of the application data, which EditSearchScope saves.
//
// User-interface thread; the dialog lives for one EditSearchScope call.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "album/FolderTree.h"
#include "ui/DialogSprite.h"

class CSCheckFolderTree : public CSTree {
public:
    // The row's icon is the check box of its node (checked when an ancestor is).
    int32_t DrawRow(int32_t row) override;
};

class CSearchScopeDlg : public CDialogSprite {
public:
    static constexpr int32_t kTemplateId = 133;
    static constexpr int32_t kTreeId = 1001;
    static constexpr int32_t kHintId = 1002;

    CSearchScopeDlg() = default;
    ~CSearchScopeDlg() override;

    bool OnInitDialog() override;
    int32_t OnSpriteMessage(SpriteMessage* message) override;
    void OnOK() override;
    // Finds the stored scope folder in the tree, expands the way to it and
    // checks it; a folder not found is reported. The node, or null.
    CFolderNode* CheckScopePath(const std::u16string& path);
    void OnNodeExpanded(CFolderNode* node);
    void OnNodeClicked(CFolderNode* node);

    CSCheckFolderTree m_tree;
    Bitmap32List m_images;
    CFolderNode m_root;
    int32_t m_bChanged = 0;
};

// The full paths of the checked folders, depth first; a checked folder's
// sub-folders are not visited.
void CollectCheckedFolders(const CFolderNode& node, std::vector<std::u16string>& out);
// Runs the dialog; true when it ended with OK (the scope is then saved).
bool EditSearchScope();
