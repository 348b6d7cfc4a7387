/*
 * Shows one photo's EXIF record as a tree of property rows and writes corrected values back into
 * its file. OnInitDialog needs m_pExif and m_pPath set; it builds the tree under m_root and hands
 * it to the list. The first OK opens a chosen set of rows for editing, the second commits the
 * edit, runs SaveExif and closes the dialog. SaveExif finds what changed by comparing the rows
 * with the texts remembered when the tree was built, and checks the numbers before it touches the
 * record.
 */
#include "album/ExifDlg.h"

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include "enlarger/SaveDialog.h"
#include "shell/SaveRefusals.h"
#include "imagecore/ImageFile.h"
#include "imagecore/OwnedString.h"
#include "platform/DesktopOpen.h"
#include "platform/Path.h"
#include "platform/Text.h"
#include "ui/MessageBoxService.h"
#include "ui/RenderWindow.h"
#include "ui/SpriteMessage.h"
#include "ui/controls/Button.h"
#include "ui/controls/ParseRational.h"
#include "ui/resources/StringTable.h"
#include "ui/resources/UIResources.h"

namespace {

// A part with a zero denominator counts as 0, so an unset rational never divides by zero. Both
// halves become double first, so 1/3 keeps its fraction.
double PartValue(const ExifRational& r) { return r.denominator ? double(r.numerator) / double(r.denominator) : 0.0; }

// The numerator goes into the low half and the denominator into the high half: 1 over 2 becomes
// 0x0000000200000001.
uint64_t Packed(uint32_t numerator, uint32_t denominator) { return uint64_t(numerator) | (uint64_t(denominator) << 32); }

// The ids of the items that Edit opens, by group.
constexpr int32_t kEditableGeneral[] = {6, 7, 9, 10, 11};
// These are the ids that BuildPropertyTree gives the rows, so the two must change together. Ids
// 14, 22 and 23 stand in the same group but are not opened by Edit.
constexpr int32_t kEditableCamera[] = {15, 16, 17, 18, 19, 20, 21, 24, 25};
// Edited rationals are stored as a count of ten-thousandths.
constexpr int32_t kRationalDenominator = 10000;

}  // namespace

// The first two parts are rounded to whole numbers and the third keeps its fraction: 'N' with
// 48/1, 51/1 and 2950/100 gives N 48*51'29.500".
std::u16string FormatGpsPosition(uint8_t ref, const ExifRational (&parts)[3]) {
    return plat::Format(u"%c %d*%d'%.3f", char16_t(ref), int32_t(std::lround(PartValue(parts[0]))),
                        int32_t(std::lround(PartValue(parts[1]))), PartValue(parts[2])) +
           u"\"";
}

CExifDlg::~CExifDlg() { m_root.ClearRecursive(); }

// The type is judged by the extension in the path, not by the file's content. The button's state
// and OnOK both rest on this answer.
bool CExifDlg::CanWrite() const {
    const ImageFileType type = ImageTypeFromExtension(m_pPath);
    return type == IMAGE_FILE_JPEG || type == IMAGE_FILE_PNG || type == IMAGE_FILE_TIFF;
}

bool CExifDlg::OnInitDialog() {
    // The order below matters: the groups take their icons from the strip, and the list is given
    // the finished tree. Any failure returns false before the later steps run.
    if (!m_pExif || !m_pPath)
        return false;
    const std::u16string icons = plat::JoinPath(UIResources().skinPaths.skinFolder, u"exiftag.png");
    if (!m_icons.LoadStrip(icons.c_str(), 16) || m_icons.Count() == 0)
        return false;
    if (!BuildPropertyTree())
        return false;
    const int32_t w = Width(), h = Height();
    // The list keeps 10 units free at the left and right and 40 at the top and bottom: in a 400 by
    // 500 dialog it spans 10 to 390 and 40 to 460.
    if (!m_list.Create(this, m_pWindow, kListId, plat::Rect{10, 40, 10 + w - 20, 40 + h - 80}, m_nLayer + 1))
        return false;
    m_list.m_nNameWidth = 130;
    AddChild(&m_list);
    m_list.SetRoot(&m_root);
    UpdateButtons();
    return true;
}

// Fails only when a group node cannot be allocated. A group that ends up without rows is left out,
// and its pointer stays null, which is no error.
bool CExifDlg::BuildPropertyTree() {
    CExifData& e = *m_pExif;
    m_root.ClearRecursive();
    // Cleared together with the nodes they point at, and set again only after the last group
    // succeeded. A failed build therefore leaves both null, and FindItem then finds nothing.
    m_pGeneral = m_pCamera = nullptr;
    struct GroupHead {
        int32_t id;
        const char16_t* key;
        size_t frame;
        bool open;
    };
    // Has three results: the attached node, null when the group was dropped, and the pointer value
    // -1 when memory ran out. Callers must test for -1 before they use the pointer, as it is not
    // null.
    const auto group = [&](const GroupHead& head, auto&& fill) -> CTreeNode* {
        auto* node = new (std::nothrow) CPropItem;
        if (!node)
            return reinterpret_cast<CTreeNode*>(-1);
        node->id = head.id;
        node->SetText(LookupText(head.key));
        node->icon = m_icons.At(head.frame);
        node->expanded = head.open ? 1 : 0;
        fill(node);
        // The rows are filled in before the group is attached, so a group without rows, such as
        // GPS for a photo with no position, never appears in the tree.
        if (node->children.empty() || !m_root.AppendChild(node)) {
            delete node;
            return nullptr;
        }
        return node;
    };
    const auto text = [](CTreeNode* g, int32_t id, const char16_t* key, const char16_t* value, bool always) {
        AddTextProperty(id, value, LookupText(key), g, always);
    };
    // The two halves travel as one packed 64-bit value. A signed rational comes in cast to
    // unsigned, which keeps its bits: a numerator of -1 arrives as 0xFFFFFFFF.
    const auto rational = [](CTreeNode* g, int32_t id, const char16_t* key, uint32_t n, uint32_t d, bool always) {
        AddRationalProperty(id, Packed(n, d), LookupText(key), g, always);
    };
    const auto choice = [](CTreeNode* g, int32_t id, const char16_t* key, const char16_t* list, int32_t code) {
        AddChoiceProperty(id, LookupText(key), LookupText(list), code, g, true);
    };

    // Only the out-of-memory result matters here. The group's pointer is not kept, since none of
    // its rows can be edited.
    if (group({kGroupFile, u"exifFile", 0, true}, [&](CTreeNode* g) {
            text(g, 1, u"exifName", e.fileName, false);
            AddUnsignedProperty(2, e.width, LookupText(u"exifWidth"), g, 0, false);
            AddUnsignedProperty(3, e.height, LookupText(u"exifHeight"), g, 0, false);
            AddSignedProperty(4, int32_t(e.fileSize), LookupText(u"exifLength"), g, 0, false);
            AddDateProperty(5, e.fileTime, LookupText(u"exifFileModifyTime"), g, false);
        }) == reinterpret_cast<CTreeNode*>(-1))
        return false;
    CTreeNode* general = group({kGroupGeneral, u"exifGeneral", 1, true}, [&](CTreeNode* g) {
        text(g, 6, u"exifMaker", e.make, true);
        text(g, 7, u"exifModel", e.model, true);
        text(g, 8, u"exifSoft", e.software, false);
        text(g, 9, u"exifDesc", e.description, true);
        text(g, 10, u"exifArtist", e.artist, true);
        text(g, 11, u"exifCopyright", e.rightsNotice, true);
    });
    if (general == reinterpret_cast<CTreeNode*>(-1))
        return false;
    CTreeNode* camera = group({kGroupCamera, u"exifCamera", 2, true}, [&](CTreeNode* g) {
        // The digitised time is preferred; a year of 0 marks it as absent, and the original time
        // is shown in its place.
        AddDateProperty(12, e.dateDigitized.wYear ? e.dateDigitized : e.dateOriginal, LookupText(u"exifTime"), g,
                        false);
        if (e.colourSpace != 0xFFFF)
            choice(g, 14, u"exifColorSpace", u"ColorSpaceEnum", int32_t(e.colourSpace));
        rational(g, 15, u"exifFnumber", e.fNumber.numerator, e.fNumber.denominator, true);
        rational(g, 16, u"exifShutter", e.exposureTime.numerator, e.exposureTime.denominator, true);
        // 0xFFFF is passed along with the speed, and SaveExif accepts at most 65534, so an edit
        // can never store that number.
        AddUnsignedProperty(17, e.isoSpeed, LookupText(u"exifISO"), g, 0xFFFF, true);
        choice(g, 18, u"exifProgram", u"ExposureProgram", e.exposureProgram);
        rational(g, 19, u"exifBias", uint32_t(e.exposureBias.numerator), uint32_t(e.exposureBias.denominator), true);
        choice(g, 20, u"exifMeter", u"MeteringMode", e.meteringMode);
        choice(g, 21, u"exifFlash", u"TrueFalse", e.flash);
        rational(g, 22, u"exifFlashEnergy", e.flashEnergy.numerator, e.flashEnergy.denominator, false);
        choice(g, 23, u"exifLight", u"LightSource", e.lightSource);
        rational(g, 24, u"exifFocal", e.focalLength.numerator, e.focalLength.denominator, true);
        rational(g, 25, u"exifDistance", e.subjectDistance.numerator, e.subjectDistance.denominator, true);
    });
    if (camera == reinterpret_cast<CTreeNode*>(-1))
        return false;
    if (group({kGroupGps, u"exifGPS", 3, false}, [&](CTreeNode* g) {
            // A position needs its reference letter and a usable degrees part. Both rows carry the
            // id 26, which does no harm because FindItem is only asked for ids of the general and
            // camera groups.
            if (e.latitudeRef != 0 && e.latitude[0].denominator > 0)
                AddTextProperty(26, FormatGpsPosition(e.latitudeRef, e.latitude).c_str(), LookupText(u"exifLatitude"),
                                g, false);
            if (e.longitudeRef != 0 && e.longitude[0].denominator > 0)
                AddTextProperty(26, FormatGpsPosition(e.longitudeRef, e.longitude).c_str(),
                                LookupText(u"exifLongitude"), g, false);
        }) == reinterpret_cast<CTreeNode*>(-1))
        return false;
    m_pGeneral = general;
    m_pCamera = camera;
    // The texts are remembered as shown, right after the build, because SaveExif treats a
    // difference from them as the user's edit. A rebuild starts the comparison afresh.
    m_initialTexts.clear();
    for (int32_t id : kEditableGeneral)
        if (CPropItem* item = FindItem(m_pGeneral, id))
            m_initialTexts[id] = item->value;
    for (int32_t id : kEditableCamera)
        if (CPropItem* item = FindItem(m_pCamera, id))
            m_initialTexts[id] = item->value;
    return true;
}

// Looks at the direct children only. A null group is allowed, because a group without rows was
// never kept.
CPropItem* CExifDlg::FindItem(CTreeNode* group, int32_t id) const {
    if (!group)
        return nullptr;
    for (CTreeNode* child : group->children)
        if (auto* item = dynamic_cast<CPropItem*>(child); item && item->id == id)
            return item;
    return nullptr;
}

void CExifDlg::UpdateButtons() {
    // One button serves both stages: it reads Edit until the edit mode starts and OK from then on.
    // For a file type that cannot be written it is disabled and keeps its caption.
    if (auto* ok = dynamic_cast<CSButton*>(GetControl(1))) {
        if (CanWrite()) {
            ok->SetCaption(LookupText(m_bEditMode ? u"OK" : u"Edit"));
            ok->m_bEnabled = 1;
        } else {
            ok->m_bEnabled = 0;
        }
    }
    if (CDialogControl* map = GetControl(kMapButton)) {
        // The latitude alone decides, by the same test that gives it a row in the tree. The lower
        // alpha makes the disabled button look faded.
        const bool on = m_pExif && m_pExif->latitudeRef != 0 && m_pExif->latitude[0].denominator > 0;
        map->m_bEnabled = on ? 1 : 0;
        map->m_nAlpha = on ? 255 : 100;
        map->MarkAllDirty();
    }
}

// The base class gets the message as well, whether or not it was handled here.
int32_t CExifDlg::OnSpriteMessage(SpriteMessage* message) {
    if (message->code == SM_COMMAND && message->wparam == uint64_t(kMapButton))
        OpenMap();
    else if (message->code == SM_TREE_TOGGLE)
        m_list.RebuildRows();
    return CDialogSprite::OnSpriteMessage(message);
}

void CExifDlg::OnOK() {
    // Enter reaches here whatever the button's state: a file that cannot
    // carry EXIF data never enters the edit mode.
    if (!CanWrite())
        return;
    // The first press only unlocks the rows and returns, so the dialog stays open. Rows that were
    // not built are skipped.
    if (!m_bEditMode) {
        for (int32_t id : kEditableGeneral)
            if (CPropItem* item = FindItem(m_pGeneral, id))
                item->editable = 1;
        for (int32_t id : kEditableCamera)
            if (CPropItem* item = FindItem(m_pCamera, id))
                item->editable = 1;
        m_bEditMode = 1;
        m_list.MarkAllDirty();
        m_list.m_bDirty = 1;
        UpdateButtons();
        return;
    }
    // Must come before SaveExif, which reads the items' values and not the text still being typed.
    // If the edit is not accepted, or the save fails, the dialog stays open with everything the
    // user entered.
    if (!m_list.CommitEdit())
        return;
    if (!SaveExif())
        return;
    if (UpdateData(true))
        EndDialog(1);
}

// Runs in three stages: the edited numbers are parsed and checked, the record is changed, and the
// file is written. A refused number leaves the record as it was. After a failed write the record
// holds the new values, and another OK applies and writes them again.
bool CExifDlg::SaveExif() {
    CExifData& e = *m_pExif;
    // Only values the user changed go back: a long text shown cut, or a
    // rational shown rounded, must not come back so.
    const auto changed = [this](const CPropItem* item) { return item && m_initialTexts[item->id] != item->value; };
    // A value is refused before anything changes, with the number as the
    // user typed it: a text that holds no number (a stray "f/2.8" is "/2.8"
    // after the number filter) is no 0, and a number beyond the field is not
    // shown clamped to some other limit.
    const auto refuse = [](const std::u16string& text) {
        ShowMessageBox(text.c_str(), MB_ICON_WARNING, MB_BUTTONS_OK);
        return false;
    };
    const auto refuseNumber = [&] {
        return refuse(FormatText(u"propUpdateErr", u"Please enter a valid number."));
    };
    const auto refuseRange = [&](int32_t low, int32_t high, double value) {
        // 0x1p63 - 1024 is the largest double below 2^63. Clamping to it keeps the conversion to
        // int64_t defined for a huge or infinite number.
        const double shown = std::clamp(std::round(value), -0x1p63, 0x1p63 - 1024);
        return refuse(FormatText(u"dlgUpdateRange", u"Please enter a value from %d to %d. %d is out of range.", low,
                                 high, int64_t(shown)));
    };

    // The rationals are stored over 10000: a value whose numerator would not
    // fit its 32-bit field (or a negative one where the field has no sign) is
    // refused, as it would come back as another value.
    struct Pending {
        int32_t id;
        int64_t numerator;
    };
    // Accepted values wait here until the ISO speed has passed too, so a bad entry further down
    // cannot leave the record half changed.
    std::vector<Pending> rationals;
    for (const auto& [id, hasSign] : {std::pair{15, false}, std::pair{16, false}, std::pair{19, true},
                                      std::pair{24, false}, std::pair{25, false}}) {
        CPropItem* item = FindItem(m_pCamera, id);
        // A row that is unchanged, blank or without a value is passed over, and the record keeps
        // what it had.
        if (!changed(item) || !item->value[0] || !item->hasValue)
            continue;
        double value = 0;
        if (!ParseRational(item->value, value))
            return refuseNumber();
        // Half a unit is added away from zero, and the later cast cuts off the fraction: 2.8 gives
        // 28000.5 and is stored as 28000, while -0.33336 gives -3334.1 and is stored as -3334.
        const double scaled = value * kRationalDenominator;
        const double rounded = scaled + (scaled < 0 ? -0.5 : 0.5);
        // In whole numbers the unsigned fields reach from 0 to 429496, and the signed bias from
        // -214748 to 214748. These are the limits the refusal message shows.
        const double low = hasSign ? double(INT32_MIN) : 0.0, high = hasSign ? double(INT32_MAX) : double(UINT32_MAX);
        if (!std::isfinite(rounded) || rounded < low || rounded > high)
            return refuseRange(hasSign ? int32_t(INT32_MIN / kRationalDenominator) : 0,
                               int32_t(high / kRationalDenominator), value);
        rationals.push_back({id, int64_t(rounded)});
    }
    if (CPropItem* iso = FindItem(m_pCamera, 17); changed(iso) && iso->hasValue) {
        int64_t value = 0;
        if (!plat::ParseInt(iso->value, value))
            return refuseNumber();
        if (value < 0 || value > 65534)
            return refuseRange(0, 65534, double(value));
        // Zero passes the range check but is not stored: the record then keeps its earlier speed.
        if (value != 0)
            e.isoSpeed = uint16_t(value);
    }

    // Each entry holds the address of the record's string pointer, so that SetOwnedString can
    // replace the string. A text the user emptied differs from its first value and is passed on
    // too.
    const struct {
        int32_t id;
        char16_t** field;
    } texts[] = {{6, &e.make}, {7, &e.model}, {9, &e.description}, {10, &e.artist}, {11, &e.rightsNotice}};
    for (const auto& t : texts)
        if (CPropItem* item = FindItem(m_pGeneral, t.id); changed(item))
            SetOwnedString(t.field, item->value);
    for (const Pending& r : rationals) {
        // The bias is the only signed field of the five, so it is stored in the signed type; the
        // other four share the unsigned branch below.
        if (r.id == 19) {
            e.exposureBias = ExifSRational{int32_t(r.numerator), kRationalDenominator};
            continue;
        }
        ExifRational& field = r.id == 15 ? e.fNumber : r.id == 16 ? e.exposureTime : r.id == 24 ? e.focalLength
                                                                                            : e.subjectDistance;
        field = ExifRational{uint32_t(r.numerator), uint32_t(kRationalDenominator)};
    }
    // For the choices the selected code is read, not the shown text, so these three need no
    // comparison with the remembered texts.
    if (CPropItem* item = FindItem(m_pCamera, 18))
        e.exposureProgram = int16_t(item->selectedChoice);
    if (CPropItem* item = FindItem(m_pCamera, 20))
        e.meteringMode = int16_t(item->selectedChoice);
    if (CPropItem* item = FindItem(m_pCamera, 21))
        e.flash = int16_t(item->selectedChoice);
    // Written over the photo in one step, and only over the file that was read.
    plat::FileIdentity found;
    // The caller's identity wins; otherwise the file is identified now. If neither can be had, the
    // pointer is null, no write is tried and the result stays kChanged. The local must outlive the
    // pointer, which may refer to it.
    const plat::FileIdentity* read = m_pRead ? m_pRead : plat::IdentityOf(m_pPath, &found) ? &found : nullptr;
    CStagedSave save;
    StagedSaveResult result = StagedSaveResult::kChanged;
    // As the window's busy work: the write may wait for another program's lock.
    if (read)
        RunBusyWork(m_pWindow, [&] {
            // The outcome leaves through the captured result, not through the return value. When
            // Begin fails, Commit is never called and the save itself tells why.
            result = save.Begin(m_pPath, read) ? save.Commit(&e, StagedMetadata::kEdit) : save.Result();
            return true;
        });
    if (result == StagedSaveResult::kSaved)
        return true;
    std::u16string text = PhotoNotWrittenText(result, plat::PathFileName(m_pPath), save.Cause(), save.Refusal());
    // Not every result yields a text of its own, and an empty message box would tell the user
    // nothing.
    if (text.empty())
        text = FormatText(u"exifWriteFailed", u"The photo's data could not be written to the file.");
    ShowMessageBox(text.c_str(), MB_ICON_ERROR, MB_BUTTONS_OK);
    return false;
}

// Turns degrees, minutes and seconds into decimal degrees and lets the letter carry the direction:
// 48, 51, 29.5 with N and 2, 17, 40 with E give ?q=48.858194N,2.294444E.
std::u16string CExifDlg::MapAddress() const {
    const CExifData& e = *m_pExif;
    const double lat = PartValue(e.latitude[0]) + PartValue(e.latitude[1]) / 60 + PartValue(e.latitude[2]) / 3600;
    const double lon = PartValue(e.longitude[0]) + PartValue(e.longitude[1]) / 60 + PartValue(e.longitude[2]) / 3600;
    return std::u16string(kMapAddress) + plat::Format(u"?q=%f%c,%f%c", lat, char16_t(e.latitudeRef), lon,
                                                      char16_t(e.longitudeRef ? e.longitudeRef : u' '));
}

void CExifDlg::OpenMap() {
    if (m_pExif)
        plat::OpenWithDefaultApplication(MapAddress());
}

void CExifDlg::Release(int32_t flag) {
    CDialogSprite::Release(flag);
    m_root.ClearRecursive();
    m_icons.Free();
    m_list.Release(flag);
}
