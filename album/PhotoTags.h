// Photo tags: the blank-separated words a photo carries in its private EXIF
// tag, and their two editors. The tag dialog edits the whole word list of one
// photo and writes it on OK in one write; a drop (or a paste) of files on a
// tag node of the search tree adds that node's one word to every JPEG file.
// After a file changed, its photo-index record is rebuilt so that the search
// trees and searches see the new tags.
//
// User-interface thread; the photo index's lock is held only around retiring
// the old record and appending the new one.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "imagecore/PixelRecords.h"
#include "ui/DialogSprite.h"

class CFlatSimpleList;
class CSprite;
class CSTree;
class CTreeNode;
class PhotoIndex;

// Posted to the search page (the search tree's parent) after photos' records
// were renewed (new tags, an EXIF edit), so that its tag nodes and results follow.
constexpr uint32_t SM_PHOTO_RECORDS_CHANGED = 10012;

// One tag word as the dialog keeps it. A known tag is cut for the list; a
// word of the photo is kept whole, so that OK writes back what it did not touch.
struct TagWordEntry {
    std::u16string text;
};

class CAddTagDlg : public CDialogSprite {
public:
    static constexpr int32_t kTemplate = 135;
    static constexpr int32_t kKnownListId = 1013;
    static constexpr int32_t kWordEditId = 1014;
    static constexpr int32_t kAddKnownId = 1015;
    static constexpr int32_t kAddTypedId = 1017;
    static constexpr int32_t kPhotoListId = 1018;
    static constexpr int32_t kRemoveId = 1020;
    static constexpr int32_t kWordChars = 30;    // a longer word keeps 29 and ".."
    static constexpr size_t kJoinedChars = 255;  // the whole tag text

    // The photo whose tags are edited and the search page's tag branch (null
    // when there is no search page: no known tags).
    CAddTagDlg(std::u16string path, CTreeNode* tagRoot);
    ~CAddTagDlg() override;

    bool OnInitDialog() override;
    int32_t OnSpriteMessage(SpriteMessage* message) override;
    void OnCommand(int32_t controlId) override;
    void OnOK() override;
    void Release(int32_t flag) override;

    // The photo's words from its EXIF data, every one as it is written
    // there; false when it cannot be read.
    bool LoadPhotoTags();
    void FillKnownTags();
    void UpdateTagButtons();
    void RefillTagLists();
    void RemoveSelectedTag();
    // Appends a word to the photo's tags; false for a word with a blank
    // ("Tagnoblank") or one the photo has already (no message).
    bool AddTagWord(std::u16string_view word);
    // Writes the joined tags into the file and renews the photo's index
    // record; false (the dialog stays open) after telling the user why.
    bool ApplyTags();
    // The photo's tags joined by single blanks.
    std::u16string JoinedTags() const;

    Bitmap32List m_arrows;
    std::vector<TagWordEntry> m_knownTags;
    std::vector<TagWordEntry> m_photoTags;
    CFlatSimpleList* m_pKnownList = nullptr;
    CFlatSimpleList* m_pPhotoList = nullptr;
    std::u16string m_path;
    CTreeNode* m_pTagRoot = nullptr;
    PhotoIndex* m_pIndex = nullptr;  // where the record is renewed (null: the program's index)
    CSprite* m_pNotify = nullptr;    // told SM_PHOTO_RECORDS_CHANGED after OK wrote the tags (null: none)
    std::u16string m_typedWord;  // bound to the edit
};

// Rebuilds the record of one photo after its file changed: the old record is
// retired and the new one appended (the caller compacts after the batch).
// False when the file cannot be read any more; the old record then stays.
bool RenewPhotoRecord(PhotoIndex& index, std::u16string_view path);

// After photos' files changed elsewhere (an EXIF edit, a lossless turn):
// renews the records that the index holds and, when one was renewed, tells
// the search tree's parent (null: none) once.
void NotePhotosChanged(PhotoIndex& index, CSTree* searchTree, const std::vector<std::u16string>& paths);
// After photos were renamed or converted (source path, new path): a photo
// that the index holds is held under its new path too, and loses its old
// record when its source is gone; the search tree's parent is told as above.
void NotePhotosWritten(PhotoIndex& index, CSTree* searchTree,
                       const std::vector<std::pair<std::u16string, std::u16string>>& written);

// Adds the tag word of the tree's node at `row` to every dropped JPEG file and
// renews their records in the index (null: the program's). Nothing happens unless the row's node is a tag
// node; a node whose words are not exactly one word gives "AddTagFailed".
// Files that are not JPEG are skipped and reported once ("Cannotaddtag").
// The files are written as the tree's window's busy work, up to the first
// that does not take the word, which is told by name. When a file took the
// word, the tree's parent is told SM_PHOTO_RECORDS_CHANGED.
// Always true: the drop is handled.
bool DropTagOnNode(CSTree* tree, int32_t row, const std::vector<std::u16string>& files, PhotoIndex* index = nullptr);
