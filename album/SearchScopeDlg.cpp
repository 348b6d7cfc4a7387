/*
 * Lets the user pick folders with check boxes in a tree and turns the picks into the application's
 * scope folders. The nodes under m_root hold the choice while the dialog is open: the stored
 * folders are checked in them first, and only then does the tree get the root. Tree messages come
 * back through OnSpriteMessage, where a click changes checks and a toggle lists further folders,
 * both under the tree's draw lock. Confirming reads the choice back from the nodes.
 */
#include "album/SearchScopeDlg.h"

#include "platform/Path.h"
#include "platform/Text.h"
#include "shell/AppData.h"
#include "ui/MessageBoxService.h"
#include "ui/RenderWindow.h"
#include "ui/SpriteMessage.h"
#include "ui/controls/DrawLock.h"
#include "ui/resources/SkinImages.h"
#include "ui/resources/StringTable.h"
#include "ui/resources/UIResources.h"

namespace {

}  // namespace

// The icon is worked out anew at each draw, so a changed check needs only a redraw, also for rows
// that inherit it.
int32_t CSCheckFolderTree::DrawRow(int32_t row) {
    if (row >= 0 && row < RowCount()) {
        auto* node = static_cast<CFolderNode*>(m_rows[size_t(row)].node);
        node->icon = UIResources().skinImages.icons.At(node->IsCheckedOrInherited() ? kIconCheckBox + 1
                                                                                     : kIconCheckBox);
    }
    return CSTree::DrawRow(row);
}

// The node passed in is not tested itself, only its descendants, so the root can be given as it
// is.
void CollectCheckedFolders(const CFolderNode& node, std::vector<std::u16string>& out) {
    for (size_t i = 0; i < node.children.size(); ++i) {
        const CFolderNode* child = node.Child(i);
        if (child->checked)
            out.push_back(child->GetPath());
        else
            CollectCheckedFolders(*child, out);
    }
}

// The tree lets go of the nodes before they are deleted, as its rows point at them.
CSearchScopeDlg::~CSearchScopeDlg() {
    m_tree.SetRoot(nullptr);
    m_root.ClearRecursive();
}

bool CSearchScopeDlg::OnInitDialog() {
    const std::u16string skin = UIResources().skinPaths.skinFolder;
    if (!m_images.LoadStrip(plat::JoinPath(skin, u"foldertree.png").c_str(), 16) ||
        m_images.Count() <= kFolderImageExpanded)
        return false;
    CDialogControl* hint = GetControl(kHintId);
    if (!hint)
        return false;
    if (!m_tree.Create(this, nullptr, kTreeId, plat::Rect{0, 0, 100, 100}, 2))
        return false;
    // A click on a checked row must reach the dialog again.
    m_tree.m_bShowSelection = 0;
    {
        CDrawLock g(&m_tree);
        BuildFolderRoots(m_root, m_images, true);
    }
    // CheckScopePath changes nodes without taking the draw lock; here it runs before SetRoot hands
    // them to the tree.
    for (const ScopeFolder& scope : AppData().scopeFolders)
        CheckScopePath(scope.path);
    m_tree.SetRoot(&m_root);
    AddChild(&m_tree);
    const plat::Rect& r = hint->m_rect;
    // The tree starts 10 below the hint and ends 35 above the dialog's bottom: with a height of
    // 400 and a hint ending at 60 it is 400 - 35 - 70 = 295 high, and never less than 20.
    m_tree.SetRect(r.left, r.bottom + 10, r.right - r.left, std::max(Height() - 35 - (r.bottom + 10), 20));
    return true;
}

CFolderNode* CSearchScopeDlg::CheckScopePath(const std::u16string& stored) {
    std::u16string path = stored;
    if (!path.empty() && path.back() != u'/')
        path += u'/';
    // Mounts nest: the longest one holding the folder is its top.
    CFolderNode* top = nullptr;
    for (size_t i = 0; i < m_root.children.size(); ++i) {
        CFolderNode* node = m_root.Child(i);
        if (path.starts_with(node->segment) && (!top || node->segment.size() > top->segment.size()))
            top = node;
    }
    CFolderNode* found = top;
    // Goes down one folder a step, listing a level when it has no children yet. For "/a/b/" from
    // "/" the path lengths are 1, 3 and 5, where it stops; a step without a matching child leaves
    // null and ends the walk.
    while (found && found->segment.size() < path.size() && found->GetPath().size() < path.size()) {
        if (found->children.empty())
            ListSubFolders(found, 1, m_images);
        CFolderNode* next = nullptr;
        // The closing slashes keep siblings apart: "/a/bc/" does not start with "/a/b/".
        for (size_t i = 0; i < found->children.size() && !next; ++i)
            if (path.starts_with(found->Child(i)->GetPath()))
                next = found->Child(i);
        found = next;
    }
    if (!found) {
        ShowMessageBox(FormatText(u"pathnotfind", u"The folder %s cannot be found.", stored).c_str(), MB_ICON_ERROR,
                       MB_BUTTONS_OK);
        return nullptr;
    }
    if (found->children.empty())
        ListSubFolders(found, 1, m_images);
    // Each ancestor is opened and its children get their own sub-folders listed, as OnNodeExpanded
    // does for a folder opened by hand.
    for (CFolderNode* a = found->Parent(); a; a = a->Parent()) {
        a->expanded = 1;
        for (size_t i = 0; i < a->children.size(); ++i)
            if (a->Child(i)->children.empty())
                ListSubFolders(a->Child(i), 1, m_images);
    }
    found->SetCheckedTree(1);
    return found;
}

int32_t CSearchScopeDlg::OnSpriteMessage(SpriteMessage* message) {
    if (message->data == &m_tree) {
        // The message carries a bare pointer, so it is looked up among the present nodes before
        // use; both handlers ignore null.
        CFolderNode* node = FindLiveNode(m_root, reinterpret_cast<void*>(uintptr_t(message->lparam)));
        if (message->code == SM_TREE_TOGGLE)
            OnNodeExpanded(node);
        else if (message->code == SM_SELECTION_CHANGED)
            OnNodeClicked(node);
    }
    return CDialogSprite::OnSpriteMessage(message);
}

void CSearchScopeDlg::OnNodeClicked(CFolderNode* node) {
    if (!node)
        return;
    {
        CDrawLock g(&m_tree);
        if (!node->checked)
            node->SetCheckedTree(1);
        else if (!(node->Parent() && node->Parent()->IsCheckedOrInherited()))
            node->SetCheckedTree(0);
        m_tree.MarkAllDirty();
        m_tree.m_bDirty = 1;
    }
    m_bChanged = 1;
}

void CSearchScopeDlg::OnNodeExpanded(CFolderNode* node) {
    if (!node)
        return;
    plat::Rect busy{Width() / 2 - 45, Height() / 2 - 45, Width() / 2 + 45, Height() / 2 + 45};
    RectToWindow(busy);
    if (m_pWindow)
        m_pWindow->ShowBusyIndicator(busy);
    CDrawLock g(&m_tree);
    if (node->expanded) {
        // The folder's children are already listed; this reads one level further ahead.
        for (size_t i = 0; i < node->children.size(); ++i)
            if (node->Child(i)->children.empty())
                ListSubFolders(node->Child(i), 1, m_images);
    } else {
        m_tree.SelectRow(-1, false, false);
    }
    m_tree.RebuildRows();
    if (m_pWindow)
        m_pWindow->HideBusyIndicator();
}

void CSearchScopeDlg::OnOK() {
    std::vector<std::u16string> paths;
    CollectCheckedFolders(m_root, paths);
    if (paths.empty()) {
        ShowMessageBox(LookupText(u"nopathset"), MB_ICON_ERROR, MB_BUTTONS_OK);
        return;
    }
    std::vector<ScopeFolder> scope;
    for (const std::u16string& p : paths) {
        // A path cut to its field would name another folder.
        if (p.size() > kMaxFolderChars) {
            ShowMessageBox(FormatText(u"pathtoolong", u"The path %s is too long to be kept.", p).c_str(),
                           MB_ICON_ERROR, MB_BUTTONS_OK);
            return;
        }
        ScopeFolder f{};
        plat::StrCopy(f.path, std::size(f.path), p);
        scope.push_back(f);
    }
    // Reached only when every path fits, so a refusal above leaves the former scope whole and the
    // dialog open.
    AppData().scopeFolders = std::move(scope);
    ShowMessageBox(LookupText(u"restartneed"), MB_ICON_INFORMATION, MB_BUTTONS_OK);
    if (UpdateData(true))
        EndDialog(1);
}

bool EditSearchScope() {
    CSearchScopeDlg dialog;
    plat::Rect rect{};
    if (!dialog.CreateFromTemplate(CSearchScopeDlg::kTemplateId, rect))
        return false;
    // 1 is the result OnOK passes to EndDialog; any other ending skips the save.
    if (dialog.RunModal() != 1)
        return false;
    SaveConfig();
    return true;
}
