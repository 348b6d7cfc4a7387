// The EXIF dialog on photos the test makes: the items each record gives,
// "Unknown" for absent values, edits written into JPEG, PNG and TIFF files
// and read back, view-only types, refused values, and the map address.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "album/ExifDlg.h"
#include "imagecore/metadata/ExifProperties.h"
#include "imagecore/support/ExifBlocks.h"
#include "imagecore/support/PngTiffFiles.h"
#include "imagecore/support/TestPng.h"
#include "platform/DesktopOpen.h"
#include "platform/File.h"
#include "platform/FileReplace.h"
#include "platform/Text.h"
#include "platform/WindowMessages.h"
#include "support/RunTool.h"
#include "support/TempFolder.h"
#include "ui/resources/StringTable.h"
#include "ui/support/ControlsFixture.h"
#include "ui/support/ScriptedMessageBoxes.h"

namespace {

namespace fs = std::filesystem;

void WriteBytes(const fs::path& path, const std::vector<uint8_t>& bytes) {
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

class ExifDlgTest : public uitest::ControlsFixture {
protected:
    void TearDown() override {
        dialog.reset();  // before the window it lived on
        ReleaseExifData(&exif);
        ControlsFixture::TearDown();
    }
    // Reads the photo and runs the dialog; `steps` act on it while it runs.
    int32_t Run(const fs::path& photo, std::vector<std::function<void()>> steps) {
        path = plat::FromUtf8(photo.string());
        ReleaseExifData(&exif);
        InitExifData(&exif);
        // As the album opens it: the file as its record was read.
        EXPECT_TRUE(plat::IdentityOf(path, &read));
        EXPECT_TRUE(ReadExif(&exif, path.c_str()));
        dialog = std::make_unique<CExifDlg>();
        dialog->m_pExif = &exif;
        dialog->m_pPath = path.c_str();
        dialog->m_pRead = &read;
        plat::Rect rect{};
        EXPECT_EQ(dialog->CreateFromTemplate(CExifDlg::kTemplate, rect), 1);
        const int32_t code = driver->RunModal(*dialog, std::move(steps));
        dialog->Detach();
        return code;
    }
    std::vector<int32_t> Ids(CTreeNode* group) const {
        std::vector<int32_t> out;
        for (CTreeNode* child : group->children)
            out.push_back(static_cast<CPropItem*>(child)->id);
        return out;
    }
    CTreeNode* Group(int32_t id) const {
        for (CTreeNode* g : dialog->m_root.children)
            if (static_cast<CPropItem*>(g)->id == id)
                return g;
        return nullptr;
    }
    void Type(int32_t id, const char16_t* text) {
        CPropItem* item = dialog->FindItem(dialog->m_pCamera, id);
        if (!item)
            item = dialog->FindItem(dialog->m_pGeneral, id);
        ASSERT_NE(item, nullptr) << id;
        plat::StrCopy(item->value, CPropItem::kValueUnits, text);
        item->hasValue = 1;
    }

    // Types into the item's value through the keyboard: the inline edit on
    // its row, the old text deleted, the new one typed, Enter.
    void TypeKeys(int32_t id, std::u16string_view text) {
        int32_t row = 0;
        while (row < 200 && !(dialog->m_list.ItemOfRow(row) && dialog->m_list.ItemOfRow(row)->id == id))
            ++row;
        ASSERT_LT(row, 200) << id;
        dialog->m_list.StartEdit(row);
        ASSERT_NE(dialog->m_list.m_pActiveEditor, nullptr) << id;
        driver->Key(plat::VK_END);
        for (int k = 0; k < 260; ++k)
            driver->Key(plat::VK_BACK);
        driver->Type(text);
        driver->Key(plat::VK_RETURN);
        driver->Frames(1);
    }

    TempFolder dir;
    fs::path root = fs::path(dir.Path());
    std::u16string path;
    plat::FileIdentity read;
    CExifData exif{};
    std::unique_ptr<CExifDlg> dialog;
    uitest::CScriptedMessageBoxes boxes;
};

// The tree lives while the dialog runs: the checks are a step of the run.
TEST_F(ExifDlgTest, APhotoWithoutExifShowsUnknownsAndNoGps) {
    WriteBytes(root / "plain.jpg", testexif::PlainJpeg());
    Run(root / "plain.jpg", {[&] {
        ASSERT_NE(Group(CExifDlg::kGroupFile), nullptr);
        EXPECT_EQ(Ids(Group(CExifDlg::kGroupFile)), (std::vector<int32_t>{1, 2, 3, 4, 5}));
        EXPECT_EQ(Ids(dialog->m_pGeneral), (std::vector<int32_t>{6, 7, 9, 10, 11}));
        EXPECT_EQ(Ids(dialog->m_pCamera), (std::vector<int32_t>{15, 16, 17, 18, 19, 20, 21, 23, 24, 25}));
        EXPECT_EQ(Group(CExifDlg::kGroupGps), nullptr);
        // Absent values are items without a value, which the list shows as "Unknown".
        for (int32_t id : {15, 16, 17, 19, 24, 25})
            EXPECT_EQ(dialog->FindItem(dialog->m_pCamera, id)->hasValue, 0) << id;
        for (int32_t id : {6, 7, 9, 10, 11})
            EXPECT_EQ(dialog->FindItem(dialog->m_pGeneral, id)->hasValue, 0) << id;
        EXPECT_EQ(std::u16string(dialog->FindItem(dialog->m_pCamera, 18)->value), LookupText(u"Unknown"));
        EXPECT_EQ(dialog->GetControl(CExifDlg::kMapButton)->m_bEnabled, 0);
    }});
}

TEST_F(ExifDlgTest, GpsItemsAndTheMapAddress) {
    testexif::TiffBlock block(false);
    block.Ascii(testexif::TiffBlock::kMain, 271, "Maker");
    block.Ascii(testexif::TiffBlock::kGps, 1, "N");
    block.Rationals3(testexif::TiffBlock::kGps, 2, {35, 1, 30, 1, 0, 1});
    block.Ascii(testexif::TiffBlock::kGps, 3, "E");
    block.Rationals3(testexif::TiffBlock::kGps, 4, {139, 1, 45, 1, 36, 10});
    WriteBytes(root / "gps.jpg", testexif::JpegWithBlock(block.Build()));
    std::vector<std::u16string> opened;
    plat::SetDesktopOpenRecorder(&opened);
    Run(root / "gps.jpg", {[&] {
        CTreeNode* gps = Group(CExifDlg::kGroupGps);
        ASSERT_NE(gps, nullptr);
        EXPECT_EQ(gps->expanded, 0);
        ASSERT_EQ(gps->children.size(), 2u);
        EXPECT_EQ(std::u16string(static_cast<CPropItem*>(gps->children[0])->value), u"N 35*30'0.000\"");
        EXPECT_EQ(std::u16string(static_cast<CPropItem*>(gps->children[1])->value), u"E 139*45'3.600\"");
        EXPECT_EQ(dialog->GetControl(CExifDlg::kMapButton)->m_bEnabled, 1);
        SpriteMessage m{};
        m.code = SM_COMMAND;
        m.wparam = CExifDlg::kMapButton;
        dialog->OnSpriteMessage(&m);
    }});
    plat::SetDesktopOpenRecorder(nullptr);
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_NE(opened[0].find(u"?q=35.500000N,139.751000E"), std::u16string::npos) << plat::ToUtf8(opened[0]);
}

TEST_F(ExifDlgTest, EditsAreWrittenIntoJpegPngAndTiff) {
    WriteBytes(root / "a.jpg", testexif::PlainJpeg());
    ASSERT_TRUE(testpngtiff::WritePng((root / "b.png").string()));
    ASSERT_TRUE(testpngtiff::WriteTiff((root / "c.tif").string()));
    for (const char* name : {"a.jpg", "b.png", "c.tif"}) {
        const int32_t code = Run(root / name, {[&] {
                                                   dialog->OnOK();  // Edit: the dialog stays
                                                   EXPECT_EQ(dialog->m_bEditMode, 1);
                                                   EXPECT_EQ(dialog->m_nEndCode.load(), 0);
                                                   Type(15, u"5.6");
                                                   Type(16, u"1/250");
                                                   Type(17, u"400");
                                                   Type(6, u"Kestrel");
                                                   dialog->OnOK();
                                               }});
        EXPECT_EQ(code, 1) << name;
        CExifData back;
        InitExifData(&back);
        ASSERT_TRUE(ReadExif(&back, path.c_str())) << name;
        EXPECT_EQ(back.fNumber.numerator, 56000u) << name;
        EXPECT_EQ(back.fNumber.denominator, 10000u);
        EXPECT_EQ(back.exposureTime.numerator, 40u);
        EXPECT_EQ(back.exposureTime.denominator, 10000u);
        EXPECT_EQ(back.isoSpeed, 400);
        ASSERT_NE(back.make, nullptr);
        EXPECT_EQ(std::u16string(back.make), u"Kestrel");
        ReleaseExifData(&back);
    }
    EXPECT_TRUE(boxes.boxes.empty());
}

TEST_F(ExifDlgTest, ABmpIsViewOnlyEvenForEnter) {
    ASSERT_EQ(RunTool({"convert", "-size", "8x6", "xc:red", (root / "a.bmp").string()}).exitCode, 0);
    const std::string before = [&] {
        std::ifstream in(root / "a.bmp", std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }();
    const int32_t code = Run(root / "a.bmp", {[&] {
        EXPECT_EQ(dialog->GetControl(1)->m_bEnabled, 0);
        dialog->OnOK();
        dialog->OnOK();
        EXPECT_EQ(dialog->m_bEditMode, 0);
        dialog->EndDialog(2);
    }});
    EXPECT_EQ(code, 2);
    std::ifstream in(root / "a.bmp", std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), before);
}

TEST_F(ExifDlgTest, RefusedIsoAndUnchangedLongTexts) {
    testexif::TiffBlock block(false);
    const std::string longMaker(300, 'm');
    block.Ascii(testexif::TiffBlock::kMain, 271, longMaker);
    block.Short(testexif::TiffBlock::kExif, 34855, 200);
    WriteBytes(root / "a.jpg", testexif::JpegWithBlock(block.Build()));
    int32_t code = Run(root / "a.jpg", {[&] {
                                             dialog->OnOK();
                                             Type(17, u"70000");
                                             dialog->OnOK();
                                             EXPECT_EQ(dialog->m_nEndCode.load(), 0);  // refused: still open
                                             Type(17, u"0");
                                             dialog->OnOK();
                                         }});
    EXPECT_EQ(code, 1);
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_NE(boxes.boxes[0].text.find(u"70000"), std::u16string::npos);
    CExifData back;
    InitExifData(&back);
    ASSERT_TRUE(ReadExif(&back, path.c_str()));
    EXPECT_EQ(back.isoSpeed, 200);  // 0 keeps the old value
    ASSERT_NE(back.make, nullptr);
    EXPECT_EQ(plat::ToUtf8(back.make), longMaker);  // shown cut, written back whole
    ReleaseExifData(&back);
}

// A value is shown rounded (4.25 mm as 4.2) or reduced; an edit of another
// item writes back none of them.
TEST_F(ExifDlgTest, AnEditLeavesTheOtherValuesExact) {
    testexif::TiffBlock block(false);
    block.Ascii(testexif::TiffBlock::kMain, 315, "Ann");
    block.Rational(testexif::TiffBlock::kExif, 33434, 1, 3);                 // exposure time
    block.Rational(testexif::TiffBlock::kExif, 33437, 17, 10);               // F-number
    block.Rational(testexif::TiffBlock::kExif, 37380, uint32_t(-1), 3, 10);  // bias, signed
    block.Rational(testexif::TiffBlock::kExif, 37386, 17, 4);                // focal length
    block.Short(testexif::TiffBlock::kExif, 34855, 200);
    WriteBytes(root / "a.jpg", testexif::JpegWithBlock(block.Build()));
    const int32_t code = Run(root / "a.jpg", {[&] {
                                                  dialog->OnOK();
                                                  Type(10, u"Bea");
                                                  dialog->OnOK();
                                              }});
    EXPECT_EQ(code, 1);
    const ToolResult r = RunTool({"exiftool", "-n", "-s3", "-Artist", "-ExposureTime", "-FNumber",
                                  "-ExposureCompensation", "-FocalLength", "-ISO", (root / "a.jpg").string()});
    EXPECT_EQ(r.output, "Bea\n0.3333333333\n1.7\n-0.3333333333\n4.25\n200\n");
}

TEST_F(ExifDlgTest, AFailedWriteIsReportedAndTheDialogStaysInEditMode) {
    WriteBytes(root / "a.jpg", testexif::PlainJpeg());
    const int32_t code = Run(root / "a.jpg", {[&] {
        dialog->OnOK();
        Type(6, u"Kestrel");
        fs::remove(root / "a.jpg");  // gone meanwhile: nothing to write into
        dialog->OnOK();
        EXPECT_EQ(dialog->m_nEndCode.load(), 0);
        EXPECT_EQ(dialog->m_bEditMode, 1);
        dialog->EndDialog(2);
    }});
    EXPECT_EQ(code, 2);
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].icon, MB_ICON_ERROR);
}

// A PNG whose XMP packet inflates past what is kept of a packet: its edit
// would leave the packet's copies of the fields as they were, so it is
// refused, the photo left as it was, and the message names the cause.
TEST_F(ExifDlgTest, AnEditRefusedForItsPacketTellsTheCause) {
    const std::vector<uint8_t> photo = testpng::WithXmp(testexif::PaddedPacket(kMaxXmpPacketBytes + 1), true);
    WriteBytes(root / "a.png", photo);
    const int32_t code = Run(root / "a.png", {[&] {
        dialog->OnOK();
        Type(10, u"Someone");
        dialog->OnOK();
        EXPECT_EQ(dialog->m_bEditMode, 1);
        dialog->EndDialog(2);
    }});
    EXPECT_EQ(code, 2);
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_NE(boxes.boxes[0].text.find(u"XMP data of \"a.png\" is longer than 16 MB"), std::u16string::npos)
        << plat::ToUtf8(boxes.boxes[0].text);
    std::ifstream in(root / "a.png", std::ios::binary);
    EXPECT_TRUE(std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {}) == photo) << "the photo is left as it was";
}

// While the dialog is open another program moves a newer photo over the
// one shown, or keeps the photo locked (a backup or sync tool), or the photo
// is read-only: the edit is not written over it, and the user reads why.
TEST_F(ExifDlgTest, AnEditIsWrittenOnlyOverThePhotoItWasReadFrom) {
    const std::vector<uint8_t> shown = testexif::PlainJpeg(40, 24, 1);
    const std::vector<uint8_t> newer = testexif::PlainJpeg(40, 24, 2);
    enum Meanwhile { kNothing, kReplaced, kLocked };
    const struct {
        const char* name;
        unsigned mode;
        Meanwhile meanwhile;
        std::u16string told;
        std::vector<uint8_t> left;
    } cases[] = {
        {"replaced", 0644, kReplaced,
         u"\"a.jpg\" was left as it is: another program replaced, removed or wrote it since it was read here. Look "
         u"at it again before you change it.",
         newer},
        {"locked", 0644, kLocked,
         u"\"a.jpg\" was left as it is: another program is using it (a backup or sync tool may be copying it). "
         u"Try again in a moment.",
         shown},
        {"read-only", 0444, kNothing, u"\"a.jpg\" was left as it is: it is read-only.", shown},
    };
    // The save's wait for the lock ends at once.
    const plat::ReplaceHook previous = plat::SetReplaceHookForTest(
        [](plat::ReplaceStep step, const std::string&) { return step == plat::ReplaceStep::kLockHeld ? 1 : 0; });
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        boxes.boxes.clear();
        fs::remove(root / "a.jpg");
        WriteBytes(root / "a.jpg", shown);
        fs::permissions(root / "a.jpg", fs::perms(c.mode));
        const int32_t code = Run(root / "a.jpg", {[&] {
            dialog->OnOK();
            Type(6, u"Kestrel");
            if (c.meanwhile == kReplaced) {
                WriteBytes(root / "newer.jpg", newer);
                fs::rename(root / "newer.jpg", root / "a.jpg");
            }
            const int other = c.meanwhile == kLocked ? open((root / "a.jpg").c_str(), O_RDONLY | O_CLOEXEC) : -1;
            if (other >= 0) {
                EXPECT_EQ(flock(other, LOCK_EX), 0);
            }
            dialog->OnOK();
            if (other >= 0)
                close(other);
            EXPECT_EQ(dialog->m_nEndCode.load(), 0);
            dialog->EndDialog(2);
        }});
        EXPECT_EQ(code, 2);
        ASSERT_EQ(boxes.boxes.size(), 1u);
        EXPECT_EQ(boxes.boxes[0].text, c.told);
        std::ifstream in(root / "a.jpg", std::ios::binary);
        EXPECT_EQ(std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {}), c.left);
        EXPECT_EQ(std::distance(fs::directory_iterator(root), fs::directory_iterator()), 1) << "nothing beside it";
    }
    plat::SetReplaceHookForTest(previous);
}

// Typed with the keyboard: a number whose ten-thousandths do not fit the
// field, or a negative one for a field without a sign, is refused and changes
// nothing, where it used to come back as another number (5000000 m as
// 275535.9744 m); the message names the number as typed, however long. A text
// that holds no number is refused too: "f/2.8" reaches the item as "/2.8",
// which was written as an F-number of 0. A number that fits goes in beside a
// typed text.
TEST_F(ExifDlgTest, NumbersTheFieldCannotHoldAreRefusedAndOthersWritten) {
    testexif::TiffBlock block(false);
    block.Ascii(testexif::TiffBlock::kMain, 270, "Beach");
    block.Rational(testexif::TiffBlock::kExif, 33437, 18, 10);  // F-number
    WriteBytes(root / "a.jpg", testexif::JpegWithBlock(block.Build()));
    const auto read = [&] {
        return RunTool({"exiftool", "-n", "-s3", "-ImageDescription", "-FNumber", "-SubjectDistance",
                        (root / "a.jpg").string()})
            .output;
    };
    const std::string before = read();
    const std::u16string place = u"Strand - Aland, 2016";
    const struct {
        int32_t id;
        const char16_t* typed;
        const char16_t* told;
    } refusals[] = {
        {25, u"5000000", u"5000000 is out of range"},
        {15, u"-2", u"-2 is out of range"},
        {25, u"3000000000", u"3000000000 is out of range"},
        {17, u"70000", u"70000 is out of range"},
        {17, u"99999999999999999999999", u"99999999999999999999999 is out of range"},
        {15, u"f/2.8", u"valid number"},
        {16, u"/250", u"valid number"},
    };
    for (const auto& [id, number, told] : refusals) {
        boxes.boxes.clear();
        const int32_t code = Run(root / "a.jpg", {[&] {
                                                       dialog->OnOK();
                                                       TypeKeys(id, number);
                                                       dialog->OnOK();
                                                       EXPECT_EQ(dialog->m_nEndCode.load(), 0) << "refused: still open";
                                                       EXPECT_EQ(dialog->m_bEditMode, 1);
                                                       dialog->EndDialog(2);
                                                   }});
        EXPECT_EQ(code, 2);
        ASSERT_EQ(boxes.boxes.size(), 1u) << plat::ToUtf8(number);
        EXPECT_NE(boxes.boxes[0].text.find(told), std::u16string::npos) << plat::ToUtf8(boxes.boxes[0].text);
        EXPECT_EQ(read(), before) << plat::ToUtf8(number);
    }
    boxes.boxes.clear();
    const int32_t code = Run(root / "a.jpg", {[&] {
                                                  dialog->OnOK();
                                                  TypeKeys(9, place);
                                                  TypeKeys(25, u"400000");
                                                  dialog->OnOK();
                                              }});
    EXPECT_EQ(code, 1);
    EXPECT_TRUE(boxes.boxes.empty());
    EXPECT_EQ(read(), plat::ToUtf8(place) + "\n1.8\n400000\n");
}

}  // namespace
