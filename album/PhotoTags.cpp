/*
 * Edits the blank-separated tag text kept in a photo's EXIF data and keeps the photo index in step
 * with it. The dialog splits that text into m_photoTags, changes the vector through its buttons
 * and, on OK, joins it again and writes it into a fresh reading of the file. A drop on a tag node
 * takes a shorter path and adds one word to file after file as busy work. Both paths save first
 * and renew index records afterwards, since a record is built from the file on disk. Renewing
 * leaves retired records behind, so a batch ends with one compaction and one posted message.
 */
#include "album/PhotoTags.h"

#include <algorithm>
#include <mutex>

#include "album/ExifDlg.h"
#include "album/PhotoIndex.h"
#include "album/SearchCriteria.h"
#include "imagecore/codecs/CxFile.h"
#include "imagecore/metadata/ExifData.h"
#include "imagecore/ImageFile.h"
#include "imagecore/OwnedString.h"
#include "platform/File.h"
#include "platform/FileOps.h"
#include "platform/Path.h"
#include "platform/Text.h"
#include "shell/SaveRefusals.h"
#include "ui/MessageBoxService.h"
#include "ui/RenderWindow.h"
#include "ui/SpriteMessage.h"
#include "ui/controls/Button.h"
#include "ui/controls/Edit.h"
#include "ui/controls/FlatSimpleList.h"
#include "ui/controls/Tree.h"
#include "ui/resources/StringTable.h"
#include "ui/resources/UIResources.h"

namespace {

// A word as a dialog entry: more than 30 characters keep 29 and "..".
TagWordEntry EntryOf(std::u16string_view word) {
    // A word of exactly 30 characters stays whole; one of 31 or more becomes 29 plus "..", which
    // is 31 characters.
    TagWordEntry entry{std::u16string(word)};
    if (entry.text.size() > size_t(CAddTagDlg::kWordChars))
        entry.text = entry.text.substr(0, CAddTagDlg::kWordChars - 1) + u"..";
    return entry;
}

// When the string table has no text for the key, the key itself is shown, so the user never gets
// an empty box.
void ShowError(const char16_t* key) {
    const char16_t* text = LookupText(key);
    ShowMessageBox(text ? text : key, MB_ICON_ERROR, MB_BUTTONS_OK);
}

// Owns one EXIF record for the length of a call.
struct ExifRecord {
    ExifRecord() { InitExifData(&data); }
    ~ExifRecord() { ReleaseExifData(&data); }
    // Copying is barred because two records holding the same data would both release it.
    ExifRecord(const ExifRecord&) = delete;
    ExifRecord& operator=(const ExifRecord&) = delete;
    CExifData data;
};

}  // namespace

// ------------------------------------------------------------------ index

bool RenewPhotoRecord(PhotoIndex& index, std::u16string_view path) {
    std::vector<uint8_t> record;
    // The record is built before the index is touched, so a failed build cannot cost the photo its
    // old record.
    return BuildPhotoRecord(path, record) && index.ReplacePhotoRecord(record);
}

namespace {

// Drops the retired records and tells the search page, after a batch that renewed any.
void RecordsRenewed(PhotoIndex& index, CSTree* searchTree) {
    // Compaction runs even without a search tree; only the message depends on the tree and its
    // parent.
    index.CompactPhotoIndex();
    if (searchTree && searchTree->m_pParent)
        CSprite::PostSpriteMessageTo(searchTree->m_pParent, SM_PHOTO_RECORDS_CHANGED, 0, 0, nullptr);
}

}  // namespace

void NotePhotosChanged(PhotoIndex& index, CSTree* searchTree, const std::vector<std::u16string>& paths) {
    bool renewed = false;
    // The lookup comes first so that a changed photo the index does not hold is not added to it.
    for (const std::u16string& path : paths)
        if (index.FindPhotoRecord(path) && RenewPhotoRecord(index, path))
            renewed = true;
    if (renewed)
        RecordsRenewed(index, searchTree);
}

void NotePhotosWritten(PhotoIndex& index, CSTree* searchTree,
                       const std::vector<std::pair<std::u16string, std::u16string>>& written) {
    bool renewed = false;
    for (const auto& [from, to] : written) {
        if (!index.FindPhotoRecord(from))
            continue;  // a photo of a folder the index does not hold
        if (RenewPhotoRecord(index, to))
            renewed = true;
        // Checked apart from the renewal above. After a rename from a.jpg to b.jpg, b.jpg gets a
        // record and that of a.jpg goes; after a conversion that keeps a.jpg, both stay. A source
        // that is gone loses its record even when the new file could not be read.
        if (!plat::PathEntryExists(from) && index.RetirePhotoRecord(from))
            renewed = true;
    }
    if (renewed)
        RecordsRenewed(index, searchTree);
}

// ------------------------------------------------------------------ dialog

CAddTagDlg::CAddTagDlg(std::u16string path, CTreeNode* tagRoot) : m_path(std::move(path)), m_pTagRoot(tagRoot) {}

CAddTagDlg::~CAddTagDlg() = default;

bool CAddTagDlg::OnInitDialog() {
    const std::u16string arrows = plat::JoinPath(UIResources().skinPaths.basicFolder, u"arrow.png");
    // Cells 1 and 2 are used below, so a strip with fewer than three cells fails the dialog.
    if (!m_arrows.LoadStrip(arrows.c_str(), 16) || m_arrows.Count() < 3)
        return false;
    m_pKnownList = dynamic_cast<CFlatSimpleList*>(GetControl(kKnownListId));
    m_pPhotoList = dynamic_cast<CFlatSimpleList*>(GetControl(kPhotoListId));
    if (!m_pKnownList || !m_pPhotoList)
        return false;
    for (auto [id, cell] : {std::pair{kAddKnownId, size_t(2)}, std::pair{kAddTypedId, size_t(1)}})
        if (auto* button = dynamic_cast<CSButton*>(GetControl(id))) {
            // The button's lock covers the new image and the dirty mark together.
            std::lock_guard<plat::CRecursiveLock> own(button->m_lock);
            button->m_image.CopyFrom(m_arrows.At(cell));
            button->m_bDirty = 1;
        }
    if (auto* button = dynamic_cast<CSButton*>(GetControl(kRemoveId)))
        button->SetImage(u"close.png");
    if (auto* edit = dynamic_cast<CEditSprite*>(GetControl(kWordEditId)))
        edit->m_nMaxLength = kWordChars;
    BindValue(kWordEditId, &m_typedWord, kBindString);
    LoadPhotoTags();
    FillKnownTags();
    UpdateTagButtons();
    RefillTagLists();
    return true;
}

bool CAddTagDlg::LoadPhotoTags() {
    // Cleared before reading, so a failed read leaves an empty list, not the words of an earlier
    // load.
    m_photoTags.clear();
    ExifRecord exif;
    if (!ReadExif(&exif.data, m_path.c_str()))
        return false;
    // Every word, whole and in its own case: the search's word limits (16
    // words of 33 units) must not cut what an OK writes back.
    const std::u16string_view tags = exif.data.photoTags ? exif.data.photoTags : u"";
    // Runs of blanks give no empty words. For "sea  sun" with two blanks, the first pass takes 0
    // to 3, the second finds end equal to at (4) and adds nothing, the third takes 5 to 8. After
    // the last word find returns npos, which min turns into the text's length.
    for (size_t at = 0; at < tags.size();) {
        const size_t end = std::min(tags.find(u' ', at), tags.size());
        if (end > at)
            m_photoTags.push_back(TagWordEntry{std::u16string(tags.substr(at, end - at))});
        at = end + 1;
    }
    return true;
}

void CAddTagDlg::FillKnownTags() {
    m_knownTags.clear();
    if (!m_pTagRoot)
        return;
    for (const CTreeNode* child : m_pTagRoot->children)
        if (child->text && child->text[0])
            m_knownTags.push_back(EntryOf(child->text));
}

void CAddTagDlg::UpdateTagButtons() {
    // Read straight from the edit, because m_typedWord changes only when UpdateData runs. The
    // buffer holds the edit's 30 characters and the terminator.
    char16_t typed[kWordChars + 2] = {};
    if (CDialogControl* edit = GetControl(kWordEditId))
        edit->GetValue(typed, std::size(typed));
    // Paired by position with the ids below; both arrays must keep the same order.
    const bool on[] = {m_pKnownList && m_pKnownList->m_nSelected >= 0, typed[0] != 0,
                       m_pPhotoList && m_pPhotoList->m_nSelected >= 0};
    const int32_t ids[] = {kAddKnownId, kAddTypedId, kRemoveId};
    for (size_t i = 0; i < std::size(ids); ++i)
        if (CDialogControl* button = GetControl(ids[i])) {
            button->m_bEnabled = on[i] ? 1 : 0;
            button->m_nAlpha = on[i] ? 255 : 100;
            button->MarkAllDirty();
        }
}

void CAddTagDlg::RefillTagLists() {
    if (!m_pKnownList || !m_pPhotoList)
        return;
    m_pKnownList->RemoveAllItems();
    m_pPhotoList->RemoveAllItems();
    // Rows are added in vector order, because OnCommand and RemoveSelectedTag use the selected row
    // as an index into these vectors. Any change to a vector must be followed by a refill.
    for (const TagWordEntry& entry : m_knownTags)
        m_pKnownList->AddItem(entry.text.c_str(), nullptr);
    for (const TagWordEntry& entry : m_photoTags)
        m_pPhotoList->AddItem(entry.text.c_str(), nullptr);
    // The lists forget their selection without telling us.
    UpdateTagButtons();
}

int32_t CAddTagDlg::OnSpriteMessage(SpriteMessage* message) {
    if (message->code == SM_SELECTION_CHANGED || message->code == SM_EDIT_CHANGED)
        UpdateTagButtons();
    return CDialogSprite::OnSpriteMessage(message);
}

void CAddTagDlg::OnCommand(int32_t controlId) {
    switch (controlId) {
    case kAddKnownId: {
        const int32_t row = m_pKnownList ? m_pKnownList->m_nSelected : -1;
        if (row >= 0 && size_t(row) < m_knownTags.size() && !m_knownTags[size_t(row)].text.empty())
            AddTagWord(m_knownTags[size_t(row)].text);
        break;
    }
    case kAddTypedId:
        UpdateData(true);
        // A refused word stays in the edit, so the user can correct it.
        if (!m_typedWord.empty() && AddTagWord(m_typedWord)) {
            m_typedWord.clear();
            UpdateData(false);
            // The refill inside AddTagWord ran while the edit still held the word, so the buttons
            // are set once more for the emptied edit.
            UpdateTagButtons();
        }
        break;
    case kRemoveId: RemoveSelectedTag(); break;
    default: CDialogSprite::OnCommand(controlId); break;
    }
}

// The base class is not called: the dialog closes only through EndDialog in ApplyTags, after a
// successful write.
void CAddTagDlg::OnOK() { ApplyTags(); }

bool CAddTagDlg::AddTagWord(std::u16string_view word) {
    // A blank separates words in the stored text, so "new york" would come back as two tags.
    if (word.find(u' ') != std::u16string_view::npos) {
        ShowError(u"Tagnoblank");
        return false;
    }
    for (const TagWordEntry& entry : m_photoTags)
        if (EqualNoAsciiCase(entry.text, word))
            return false;
    m_photoTags.push_back(EntryOf(word));
    RefillTagLists();
    return true;
}

void CAddTagDlg::RemoveSelectedTag() {
    const int32_t row = m_pPhotoList ? m_pPhotoList->m_nSelected : -1;
    if (row >= 0 && size_t(row) < m_photoTags.size())
        m_photoTags.erase(m_photoTags.begin() + row);
    RefillTagLists();
}

std::u16string CAddTagDlg::JoinedTags() const {
    std::u16string joined;
    for (const TagWordEntry& entry : m_photoTags) {
        // Blanks go only between words; with no tags the result is empty, and OK then writes an
        // empty tag text.
        if (!joined.empty())
            joined += u' ';
        joined += entry.text;
    }
    return joined;
}

bool CAddTagDlg::ApplyTags() {
    const std::u16string joined = JoinedTags();
    // The blanks count too: eight words of 31 characters and seven blanks make 255 and pass, one
    // character more is refused.
    if (joined.size() > kJoinedChars) {
        ShowError(u"TagTooLong");
        return false;
    }
    ExifRecord exif;
    plat::FileIdentity read;
    // The identity is taken before the EXIF data is read, so a file replaced between the two steps
    // no longer matches it when the save begins.
    if (!plat::IdentityOf(m_path, &read) || !ReadExif(&exif.data, m_path.c_str())) {
        ShowError(u"AddTagFailed");
        return false;
    }
    // Only the tag text is replaced; the other EXIF fields go back as this reading found them.
    SetOwnedString(&exif.data.photoTags, joined.c_str());
    // Written as the EXIF dialog writes: once, and only over the file read.
    CStagedSave save;
    StagedSaveResult result = StagedSaveResult::kFailed;
    RunBusyWork(m_pWindow, [&] {
        // Commit runs only after Begin succeeded; otherwise the reason is taken from Result.
        result = save.Begin(m_path, &read) ? save.Commit(&exif.data, StagedMetadata::kEdit) : save.Result();
        return true;
    });
    if (result != StagedSaveResult::kSaved) {
        // Refused for a reason the user can act on: told so.
        const std::u16string text =
            PhotoNotWrittenText(result, plat::PathFileName(m_path), save.Cause(), save.Refusal());
        if (text.empty())
            ShowError(u"AddTagFailed");
        else
            ShowMessageBox(text.c_str(), MB_ICON_ERROR, MB_BUTTONS_OK);
        return false;
    }
    PhotoIndex& index = m_pIndex ? *m_pIndex : ThePhotoIndex();
    RenewPhotoRecord(index, m_path);
    index.CompactPhotoIndex();
    if (m_pNotify)
        CSprite::PostSpriteMessageTo(m_pNotify, SM_PHOTO_RECORDS_CHANGED, 0, 0, nullptr);
    if (!UpdateData(true))
        return false;
    EndDialog(1);
    return true;
}

void CAddTagDlg::Release(int32_t flag) {
    CDialogSprite::Release(flag);
    m_arrows.Free();
}

// ------------------------------------------------------------------ drop

bool DropTagOnNode(CSTree* tree, int32_t row, const std::vector<std::u16string>& files, PhotoIndex* index) {
    if (!tree || row < 0 || row >= tree->RowCount())
        return true;
    const auto* node = dynamic_cast<const CSearchNode*>(tree->m_rows[size_t(row)].node);
    if (!node || !node->IsTagDrop())
        return true;
    SearchWords words;
    if (SplitSearchWords(node->criteria.tagWords, words) != 1) {
        ShowError(u"AddTagFailed");
        return true;
    }
    // The photos are written as the window's busy work, one after another up
    // to the first not tagged; the index and the messages follow here.
    std::vector<const std::u16string*> tagged;
    // Points into the caller's list, as the entries of tagged do, so files must stay unchanged
    // until the function returns.
    const std::u16string* failed = nullptr;
    StagedSaveResult written = StagedSaveResult::kFailed;
    int cause = 0;
    MetadataEditRefusal refusal{};
    bool skipped = false;
    RunBusyWork(tree->m_pWindow, [&] {
        const uint64_t count = files.size();
        // A stop request ends the loop without a message; photos already written stay in tagged
        // and are still renewed below.
        for (uint64_t i = 0; i < count && !CxStopRequested(); ++i) {
            const std::u16string& path = files[size_t(i)];
            // The file's type is judged by its extension alone, without opening it.
            if (ImageTypeFromExtension(path.c_str()) != IMAGE_FILE_JPEG) {
                skipped = true;
                continue;
            }
            // Each photo gets its share of the progress, starting where the last one ended: three
            // files give 0 to 33, 33 to 66 and 66 to 100.
            const CxProgressPart part(uint32_t(i * 100 / count), uint32_t((i + 1) * 100 / count));
            // A new record for each photo, so that no EXIF data carries over from one file to the
            // next.
            ExifRecord exif;
            CStagedSave save;
            if (AddPhotoTag(&exif.data, path.c_str(), words[0], &save, &written) != ADD_TAG_WRITTEN) {
                failed = &path;
                // Copied out because save ends with this pass of the loop, while the message is
                // built after the busy work.
                cause = save.Cause();
                refusal = save.Refusal();
                break;
            }
            tagged.push_back(&path);
        }
        return true;
    });
    PhotoIndex& records = index ? *index : ThePhotoIndex();
    // Photos written before a failure or a stop are renewed as well. Unlike NotePhotosChanged,
    // this does not ask first whether the index holds the photo.
    for (const std::u16string* path : tagged)
        RenewPhotoRecord(records, *path);
    if (failed) {
        // A photo replaced meanwhile or read-only, or a write that failed
        // for a reason the system gave, is told as the tag dialog tells it.
        std::u16string message = PhotoNotWrittenText(written, plat::PathFileName(*failed), cause, refusal);
        // Without a specific reason the general text is shown, with the photo's full path on a
        // second line.
        if (message.empty()) {
            const char16_t* text = LookupText(u"AddTagFailed");
            message = std::u16string(text ? text : u"AddTagFailed") + u"\n" + *failed;
        }
        ShowMessageBox(message.c_str(), MB_ICON_ERROR, MB_BUTTONS_OK);
    }
    if (skipped)
        ShowError(u"Cannotaddtag");
    if (!tagged.empty())
        RecordsRenewed(records, tree);
    return true;
}
