// The batch conversion dialog: output names, refused sizes, and whole runs
// over small generated pictures through the modal dialog (JPEG and BMP
// output, a file that cannot be read, the overwrite question, Cancel).
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "EnlargerFixture.h"
#include "enlarger/BatchDialog.h"
#include "filters/SchemeFile.h"
#include "imagecore/ImageFile.h"
#include "imagecore/StagedSave.h"
#include "imagecore/support/ExifBlocks.h"
#include "imagecore/support/TestJpeg.h"
#include "platform/File.h"
#include "platform/Text.h"
#include "shell/FileDialogs.h"
#include "support/RunTool.h"
#include "support/SmallDisk.h"
#include "ui/SpriteMessage.h"
#include "ui/controls/Button.h"
#include "ui/controls/Edit.h"
#include "ui/controls/FlatSimpleList.h"
#include "ui/controls/Slider.h"

namespace enlargertest {
namespace {

TEST(BatchNames, FollowTheNamingOptions) {
    struct Case {
        int32_t sourceName, number, prefix;
        const char16_t* affix;
        size_t index;
        const char16_t* expected;
    };
    const Case cases[] = {
        {1, 0, 0, u"", 0, u"/out/photo.jpg"},
        {0, 1, 0, u"", 2, u"/out/002.jpg"},
        {1, 1, 0, u"big", 2, u"/out/photo.002.big.jpg"},
        {1, 0, 1, u"big", 0, u"/out/big.photo.jpg"},
        {0, 0, 0, u"", 0, u"/out/photo.jpg"},  // neither: the name stays
    };
    for (const Case& c : cases) {
        BatchNaming n;
        n.sourceName = c.sourceName;
        n.number = c.number;
        n.prefix = c.prefix;
        n.affix = c.affix;
        n.folder = u"/out/";
        EXPECT_EQ(BatchOutputPath(n, u"/in/photo.png", c.index, u".jpg"), c.expected) << plat::ToUtf8(c.expected);
    }
    BatchNaming beside;
    beside.sourceFolder = 1;
    beside.folder = u"/elsewhere";
    EXPECT_EQ(BatchOutputPath(beside, u"/in/Photo.JPG", 0, u".bmp"), u"/in/Photo.bmp");

    char16_t name[64];
    BatchDisplayName(u"/in/a-very-long-name-of-a-photograph-taken-on-holiday.jpeg", name, 64);
    EXPECT_EQ(std::u16string(name), u"a-very-long-name-of-a-photograph-take...jpeg");
}

class BatchDialogTest : public EnlargerFixture {
protected:
    void SetUp() override {
        EnlargerFixture::SetUp();
        char pattern[] = "/tmp/orbisca-batch-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root = pattern;
        std::filesystem::create_directories(root + "/out");
    }
    void TearDown() override {
        dialog.reset();
        std::filesystem::remove_all(root);
        EnlargerFixture::TearDown();
    }
    std::u16string Path(const std::string& name) const { return plat::FromUtf8(root + "/" + name); }
    // A small picture file of the extension's type.
    std::u16string Picture(const std::string& name, uint32_t w = 12, uint32_t h = 8) {
        OwnedBitmap32 p;
        EXPECT_TRUE(p.Create(w, h));
        for (uint32_t i = 0; i < w * h; ++i)
            p.Row32(0)[i] = 0xFF000000u | (i * 2654435761u >> 8);
        const std::u16string path = Path(name);
        if (ImageTypeFromExtension(path.c_str()) == IMAGE_FILE_JPEG)
            EXPECT_TRUE(SaveJpeg(nullptr, path.c_str(), &p, 90));
        else
            EXPECT_TRUE(p.SaveFile(path.c_str(), false));
        return path;
    }
    CBatchDlg& Make() {
        dialog = std::make_unique<CBatchDlg>();
        plat::Rect rect{};
        EXPECT_EQ(dialog->CreateFromTemplate(CBatchDlg::kTemplate, rect), 1);
        return *dialog;
    }
    // Runs the dialog: the settings are applied and Go! pressed in the first
    // step, then every tick waits for the thread. `extra` steps come after Go!.
    int32_t Run(std::function<void(CBatchDlg&)> settings, std::vector<std::function<void()>> extra = {},
                int ticks = 40) {
        std::vector<std::function<void()>> steps;
        steps.push_back([&, settings] {
            CBatchDlg& d = *dialog;
            d.m_folder = Path("out");
            d.m_nAlgorithm = 3;  // bicubic: no models needed
            d.m_nResizeValue = 200;
            settings(d);
            d.UpdateData(false);
            d.OnOK();
        });
        for (auto& s : extra)
            steps.push_back(s);
        for (int i = 0; i < ticks; ++i)
            steps.push_back([] { theAlgorithmThread.WaitWhileBusy(); });
        return driver->RunModal(*dialog, std::move(steps), 5);
    }
    std::vector<int32_t> States() const {
        std::vector<int32_t> s;
        for (const auto& e : dialog->m_files)
            s.push_back(e->state);
        return s;
    }
    // A message as a control or the panel would send it.
    int32_t Send(uint32_t code, int32_t word) {
        SpriteMessage m;
        m.target = dialog.get();
        m.code = code;
        m.wparam = uint64_t(word);
        return dialog->OnSpriteMessage(&m);
    }
    // Enabled and opacity of every control but the panel, by id.
    std::map<int32_t, std::pair<int32_t, int32_t>> Looks() const {
        std::map<int32_t, std::pair<int32_t, int32_t>> looks;
        for (const DialogItemInfo& item : dialog->m_items)
            if (item.sprite && item.controlId > 0)
                looks[item.controlId] = {item.sprite->m_bEnabled, item.sprite->m_nAlpha.load()};
        return looks;
    }
    static uint32_t Width(const std::u16string& path) {
        OwnedBitmap32 p;
        return p.LoadFile(path.c_str()) ? p.width : 0;
    }

    std::string root;
    std::unique_ptr<CBatchDlg> dialog;
};

TEST_F(BatchDialogTest, RefusesSizesOutOfRange) {
    struct Case {
        int32_t mode;
        uint32_t value;
        const char16_t* refusal;  // null: accepted
    };
    const Case cases[] = {
        {0, 1201, u"The new size is too large."}, {0, 0, u"The new size is too small."}, {0, 1200, nullptr},
        {0, 1, nullptr}, {2, 9, u"The new size is too small."}, {2, 20000, nullptr},
        {3, 20001, u"The new size is too large."},
    };
    CBatchDlg& d = Make();
    ASSERT_TRUE(d.OnInitDialog());
    for (const Case& c : cases) {
        boxes.boxes.clear();
        d.m_nResizeMode = c.mode;
        d.m_nResizeValue = c.value;
        EXPECT_EQ(d.BuildScheme(), c.refusal == nullptr) << c.mode << " " << c.value;
        if (c.refusal) {
            ASSERT_EQ(boxes.boxes.size(), 1u);
            EXPECT_EQ(boxes.boxes[0].text, c.refusal);
        }
    }
}

TEST_F(BatchDialogTest, ConvertsToJpegAndBmpUnderTheChosenNamesAndGoesOnAfterAnUnreadableFile) {
    Make();
    for (const char* name : {"a.bmp", "b.png", "c.jpg"})
        dialog->AddFile(Picture(name).c_str());
    ASSERT_FALSE(dialog->AddFile(Path("a.bmp").c_str())) << "listed once";
    const std::u16string tooLong = u"/" + std::u16string(1100, u'x') + u".jpg";
    EXPECT_FALSE(dialog->AddFile(tooLong.c_str())) << "a path the list cannot hold whole is refused, not cut";
    EXPECT_EQ(Run([](CBatchDlg&) {}), 1);
    EXPECT_EQ(States(), (std::vector<int32_t>{2, 2, 2}));
    for (const char* name : {"out/a.jpg", "out/b.jpg", "out/c.jpg"})
        EXPECT_EQ(Width(Path(name)), 24u) << name;
    EXPECT_TRUE(boxes.boxes.empty());

    // To BMP with numbers, and a broken file in the middle.
    Make();
    dialog->AddFile(Path("a.bmp").c_str());
    std::filesystem::copy_file(root + "/a.bmp", root + "/broken.png");
    std::filesystem::resize_file(root + "/broken.png", 20);
    dialog->AddFile(Path("broken.png").c_str());
    dialog->AddFile(Path("c.jpg").c_str());
    EXPECT_EQ(Run([](CBatchDlg& d) {
                  d.m_nFormat = 1;
                  d.m_bNumber = 1;
                  d.m_bSourceName = 0;
              }),
              1);
    EXPECT_EQ(States(), (std::vector<int32_t>{2, -1, 2}));
    EXPECT_EQ(Width(Path("out/000.bmp")), 24u);
    EXPECT_EQ(Width(Path("out/002.bmp")), 24u);
    EXPECT_FALSE(std::filesystem::exists(root + "/out/001.bmp"));
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].text, u"Cannot open the file \"broken.png\".");
}

// Each output carries its own source's metadata and nothing of the photo
// before it: three photos of different EXIF (the last with none) through the
// run into PNG, each read back by exiftool beside its source.
TEST_F(BatchDialogTest, EachOutputCarriesItsOwnSourcesExifOnly) {
    struct Source {
        const char* name;
        const char* make;
        const char* model;
        const char* digitized;
    } sources[] = {
        {"first.jpg", "CameraMakerA", "ModelOne", "2019:03:04 05:06:07"},
        {"second.jpg", "CameraMakerB", nullptr, nullptr},
        {"third.jpg", nullptr, nullptr, nullptr},
    };
    Make();
    for (const Source& s : sources) {
        testexif::TiffBlock block(false);
        if (s.make)
            block.Ascii(testexif::TiffBlock::kMain, 271, s.make);
        if (s.model)
            block.Ascii(testexif::TiffBlock::kMain, 272, s.model);
        if (s.digitized) {
            block.Ascii(testexif::TiffBlock::kExif, 36867, s.digitized);
            block.Ascii(testexif::TiffBlock::kExif, 36868, s.digitized);
        }
        const std::vector<uint8_t> jpeg = s.make ? testexif::JpegWithBlock(block.Build()) : testexif::PlainJpeg();
        ASSERT_TRUE(testjpeg::WriteBytes(root + "/" + s.name, jpeg));
        ASSERT_TRUE(dialog->AddFile(Path(s.name).c_str()));
    }
    EXPECT_EQ(Run([](CBatchDlg& d) { d.m_nFormat = 2; }), 1);
    EXPECT_EQ(States(), (std::vector<int32_t>{2, 2, 2}));
    const auto tags = [](const std::string& file) {
        const ToolResult r = RunTool({"exiftool", "-s", "-Make", "-Model", "-DateTimeOriginal", "-CreateDate", file});
        EXPECT_EQ(r.exitCode, 0) << r.output;
        return r.output;
    };
    for (const Source& s : sources) {
        const std::string stem = std::string(s.name).substr(0, std::string(s.name).find('.'));
        const std::string out = root + "/out/" + stem + ".png";
        EXPECT_EQ(Width(plat::FromUtf8(out)), 80u) << out;
        const std::string want = tags(root + "/" + s.name);
        EXPECT_EQ(tags(out), want) << s.name;
        EXPECT_EQ(want.find("CameraMaker") != std::string::npos, s.make != nullptr) << want;
    }
}

TEST_F(BatchDialogTest, AJpegIntoItsOwnFolderIsAskedAboutOncePerRun) {
    Make();
    dialog->AddFile(Picture("x.jpg").c_str());
    dialog->AddFile(Picture("y.jpg").c_str());
    // No: the run stops, the states stay, the dialog stays open.
    boxes.answers = {MB_RESULT_NO};
    bool runningAfterNo = true;
    std::vector<int32_t> statesAfterNo;
    std::vector<std::function<void()>> later;
    for (int i = 0; i < 10; ++i)
        later.push_back([] { theAlgorithmThread.WaitWhileBusy(); });
    later.push_back([&] {
        runningAfterNo = dialog->m_bRunning;
        statesAfterNo = States();
        // Yes this time: both files are written over, asked once.
        boxes.answers = {MB_RESULT_YES};
        dialog->OnOK();
    });
    const auto before = std::filesystem::last_write_time(root + "/y.jpg");
    EXPECT_EQ(Run([](CBatchDlg& d) { d.m_bSourceFolder = 1; }, later), 1);
    EXPECT_FALSE(runningAfterNo);
    EXPECT_EQ(statesAfterNo, (std::vector<int32_t>{1, 0}));
    ASSERT_EQ(boxes.boxes.size(), 2u) << "one question per run";
    // The question names the file and says that Yes holds for the run.
    EXPECT_EQ(boxes.boxes[1].text,
              u"\"x.jpg\" already exists. Replace it and every other file of this run that already exists? No "
              u"stops the run.");
    EXPECT_EQ(States(), (std::vector<int32_t>{2, 2}));
    EXPECT_EQ(Width(Path("x.jpg")), 24u);
    EXPECT_GE(std::filesystem::last_write_time(root + "/y.jpg"), before);
    EXPECT_EQ(Width(Path("y.jpg")), 24u);
}

TEST_F(BatchDialogTest, AnExistingOtherTargetIsAskedAbout) {
    Make();
    dialog->AddFile(Picture("p.png").c_str());
    dialog->AddFile(Picture("p.bmp").c_str());  // the same output name
    boxes.answers = {MB_RESULT_NO};
    EXPECT_EQ(Run([](CBatchDlg&) {}, {}, 12), uitest::CUiDriver::kGaveUp) << "the dialog stayed open";
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(States(), (std::vector<int32_t>{2, 1}));
    EXPECT_TRUE(std::filesystem::exists(root + "/out/p.jpg"));
}

// A write that fails is told as a file not saved, for the JPEG step as for
// the others, and the next file runs.
TEST_F(BatchDialogTest, AFailedWriteMarksTheFileFailedAndTheNextOneRuns) {
    for (const auto& [format, extension] : {std::pair{1, std::string(".bmp")}, std::pair{0, std::string(".jpg")}}) {
        Make();
        boxes.boxes.clear();
        std::filesystem::remove_all(root + "/out");
        std::filesystem::create_directories(root + "/out");
        dialog->AddFile(Picture("a.png").c_str());
        dialog->AddFile(Picture("b.png").c_str());
        // A folder where the first output goes: asked about, then it cannot be replaced.
        std::filesystem::create_directories(root + "/out/a" + extension + "/inside");
        boxes.answers = {MB_RESULT_YES};
        EXPECT_EQ(Run([format](CBatchDlg& d) { d.m_nFormat = format; }), 1) << extension;
        EXPECT_EQ(States(), (std::vector<int32_t>{-1, 2})) << extension;
        EXPECT_TRUE(std::filesystem::is_directory(root + "/out/a" + extension + "/inside")) << "nothing destroyed";
        EXPECT_EQ(Width(Path("out/b" + extension)), 24u) << extension;
        ASSERT_EQ(boxes.boxes.size(), 2u) << extension;
        // Every format names the cause.
        EXPECT_EQ(boxes.boxes[1].text, u"\"a.png\" could not be saved: " + plat::FromUtf8(std::strerror(EISDIR)))
            << extension;
    }
}

// A disk with room for a result but not for a second copy, which writing its
// metadata in afterwards would need: the file is failed with the reason and
// its target stays as it was, be it a new output or the source written
// over; no result without its EXIF is counted done. Once there is room, the
// same run writes it with its EXIF. The disk is a small tmpfs.
TEST_F(BatchDialogTest, ADiskTooFullForTheMetadataFailsTheFileAndLeavesItsTarget) {
    SmallDisk small(root + "/disk");
    const std::string& disk = small.Path();
    const auto mountDisk = [&](uint64_t kib) {
        if (!small.Mount(kib))
            return false;
        std::filesystem::create_directories(disk + "/out");
        return true;
    };
    if (!mountDisk(64))
        GTEST_SKIP() << "no tmpfs can be mounted here: " << std::strerror(errno);

    const std::string photo = root + "/photo.jpg";
    ASSERT_TRUE(testjpeg::WriteBytes(photo, testexif::PlainJpeg(400, 300, 7)));
    ASSERT_EQ(RunTool({"exiftool", "-q", "-overwrite_original", "-Make=DiskMaker", photo}).exitCode, 0);
    std::vector<uint8_t> original;
    ASSERT_TRUE(plat::ReadWholeFile(plat::FromUtf8(photo), original));
    const auto settings = [](int32_t over) {
        return [over](CBatchDlg& d) {
            d.m_bOverSource = over;
            d.m_nResizeValue = 100;
        };
    };
    // The result's size, from a run with room.
    Make();
    dialog->AddFile(plat::FromUtf8(photo).c_str());
    ASSERT_EQ(Run(settings(0)), 1);
    ASSERT_EQ(States(), std::vector<int32_t>{2});
    const uint64_t result = std::filesystem::file_size(root + "/out/photo.jpg");
    ASSERT_GT(result, 40000u) << "a result of many pages";
    const auto kib = SmallDisk::KiB;

    for (const int32_t over : {0, 1}) {
        SCOPED_TRACE(over ? "over the source" : "into the output folder");
        // The source and one copy of the result fit, a second copy does not.
        ASSERT_TRUE(mountDisk(kib(original.size()) + kib(result) + kib(result / 2)));
        const std::string source = disk + "/photo.jpg";
        ASSERT_TRUE(testjpeg::WriteBytes(source, original));
        Make();
        boxes.boxes.clear();
        dialog->AddFile(plat::FromUtf8(source).c_str());
        EXPECT_EQ(Run([&](CBatchDlg& d) {
                      settings(over)(d);
                      d.m_folder = plat::FromUtf8(disk + "/out");
                  }),
                  1);
        EXPECT_EQ(States(), std::vector<int32_t>{-1});
        ASSERT_EQ(boxes.boxes.size(), 1u);
        EXPECT_EQ(boxes.boxes[0].text, u"\"photo.jpg\" could not be saved: " + plat::FromUtf8(std::strerror(ENOSPC)));
        EXPECT_EQ(testjpeg::ReadBytes(source), original);
        EXPECT_EQ(small.Names(), (std::vector<std::string>{"out", "photo.jpg"}))
            << "nothing else written, nothing staged left";

        // With room, the same file is written with its EXIF.
        ASSERT_TRUE(mountDisk(kib(original.size()) + 3 * kib(result)));
        ASSERT_TRUE(testjpeg::WriteBytes(source, original));
        Make();
        dialog->AddFile(plat::FromUtf8(source).c_str());
        EXPECT_EQ(Run([&](CBatchDlg& d) {
                      settings(over)(d);
                      d.m_folder = plat::FromUtf8(disk + "/out");
                  }),
                  1);
        EXPECT_EQ(States(), std::vector<int32_t>{2});
        const ToolResult make = RunTool({"exiftool", "-s3", "-Make", over ? source : disk + "/out/photo.jpg"});
        EXPECT_EQ(make.output, "DiskMaker\n");
    }
}

// A disk without room for a result: the file is failed with the system's
// reason, for the JPEG step as for the others, and nothing is left on it.
TEST_F(BatchDialogTest, AFullDiskIsToldWithTheSystemsReason) {
    SmallDisk small(root + "/disk");
    const std::string source = root + "/photo.png";
    Picture("photo.png", 300, 200);
    for (const int32_t format : {0, 1}) {
        SCOPED_TRACE(format ? "BMP" : "JPEG");
        if (!small.Mount(16))
            GTEST_SKIP() << "no tmpfs can be mounted here: " << std::strerror(errno);
        Make();
        boxes.boxes.clear();
        dialog->AddFile(plat::FromUtf8(source).c_str());
        EXPECT_EQ(Run([&](CBatchDlg& d) {
                      d.m_nFormat = format;
                      d.m_nResizeValue = 300;
                      d.m_folder = plat::FromUtf8(small.Path());
                  }),
                  1);
        EXPECT_EQ(States(), std::vector<int32_t>{-1});
        ASSERT_EQ(boxes.boxes.size(), 1u);
        const std::u16string told = boxes.boxes[0].text;
        const std::u16string start = u"\"photo.png\" could not be saved: ";
        const std::u16string full = plat::FromUtf8(std::strerror(ENOSPC));
        EXPECT_EQ(told.substr(0, start.size()), start) << plat::ToUtf8(told);
        EXPECT_EQ(told.substr(told.size() - std::min(told.size(), full.size())), full) << plat::ToUtf8(told);
        EXPECT_TRUE(small.Names().empty()) << "nothing left on the disk";
    }
}

// Sources written over that are read-only, or that another program writes
// during the run (keeping their size and date), are left as they are and
// told in the words of every save; the next file runs.
TEST_F(BatchDialogTest, ASourceReadOnlyOrChangedIsNotWrittenOver) {
    static std::string changed;
    const StagedCommitHook previous = SetStagedCommitHookForTest([](const std::u16string& target) {
        if (plat::ToUtf8(target) != changed)
            return;
        struct stat st {};
        stat(changed.c_str(), &st);
        std::vector<uint8_t> bytes = testjpeg::ReadBytes(changed);
        bytes[bytes.size() / 2] ^= 0x01;
        testjpeg::WriteBytes(changed, bytes);
        const struct timespec times[2] = {st.st_atim, st.st_mtim};
        utimensat(AT_FDCWD, changed.c_str(), times, 0);
    });
    const std::string readOnly = plat::ToUtf8(Picture("card.jpg", 12, 8));
    changed = plat::ToUtf8(Picture("edited.jpg", 12, 8));
    const std::u16string plain = Picture("plain.jpg", 12, 8);
    ASSERT_EQ(chmod(readOnly.c_str(), 0444), 0);
    const std::vector<uint8_t> card = testjpeg::ReadBytes(readOnly);
    Make();
    for (const std::u16string& path : {plat::FromUtf8(readOnly), plat::FromUtf8(changed), plain})
        dialog->AddFile(path.c_str());
    EXPECT_EQ(Run([](CBatchDlg& d) { d.m_bOverSource = 1; }), 1);
    SetStagedCommitHookForTest(previous);
    EXPECT_EQ(States(), (std::vector<int32_t>{-1, -1, 2}));
    ASSERT_EQ(boxes.boxes.size(), 2u);
    EXPECT_EQ(boxes.boxes[0].text, u"\"card.jpg\" was left as it is: it is read-only.");
    EXPECT_EQ(boxes.boxes[1].text, u"\"edited.jpg\" was left as it is: another program replaced, removed or wrote "
                                   u"it since it was read here. Look at it again before you change it.");
    EXPECT_EQ(testjpeg::ReadBytes(readOnly), card);
    EXPECT_EQ(RunTool({"identify", "-format", "%w %h", changed}).output, "12 8") << "the other program's file";
    EXPECT_EQ(RunTool({"identify", "-format", "%w %h", plat::ToUtf8(plain)}).output, "24 16");
}

// A PNG's XMP packet longer than a JPEG's segment that cannot be parsed
// cannot be split to go into its JPEG result: the result is written and the
// loss told, not passed over.
TEST_F(BatchDialogTest, APacketLeftOutOfAJpegResultIsTold) {
    const std::string source = root + "/long.png";
    Picture("long.png");
    const std::string packet = "<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF><unclosed" + std::string(65505, ' ');
    ASSERT_TRUE(testjpeg::WriteBytes(root + "/long.xmp", std::vector<uint8_t>(packet.begin(), packet.end())));
    ASSERT_EQ(RunTool({"exiftool", "-q", "-q", "-overwrite_original", "-IFD0:Make=LongMaker",
                       "-XMP<=" + root + "/long.xmp", source})
                  .exitCode,
              0);
    Make();
    dialog->AddFile(plat::FromUtf8(source).c_str());
    EXPECT_EQ(Run([](CBatchDlg&) {}), 1);
    EXPECT_EQ(States(), std::vector<int32_t>{2});
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].text,
              u"\"long.png\" was saved without the photo's XMP packet: the packet could not be kept whole.");
    EXPECT_EQ(RunTool({"exiftool", "-s3", "-Make", root + "/out/long.jpg"}).output, "LongMaker\n");
}

// An output folder that is missing, not a folder, not named whole, or takes
// no files is told once at Go! and nothing runs (not one message per file);
// written beside the sources, the folder is not asked about.
TEST_F(BatchDialogTest, AnOutputFolderThatCannotTakeTheFilesStopsGoBeforeAnythingRuns) {
    ASSERT_TRUE(testjpeg::WriteBytes(root + "/plain", {'x'}));
    std::filesystem::create_directories(root + "/locked");
    std::filesystem::permissions(root + "/locked", std::filesystem::perms::owner_read |
                                                       std::filesystem::perms::owner_exec);
    // Permission bits do not bind root; a folder of /proc takes no file from anyone.
    const std::string locked = geteuid() == 0 ? "/proc/self" : root + "/locked";
    const std::u16string missing = u"The folder " + Path("none") + u" cannot be found.";
    const struct {
        std::u16string folder;
        std::u16string told;  // the start of the message
    } cases[] = {
        {Path("none"), missing},
        {Path("plain"), u"The folder " + Path("plain") + u" cannot be found."},
        {u"", u"The folder  cannot be found."},
        {u"out", u"The folder out cannot be found."},  // relative: not where the user looks
        {plat::FromUtf8(locked), u"No file can be written into the folder " + plat::FromUtf8(locked) + u": "},
    };
    const std::u16string a = Picture("a.png"), b = Picture("b.png");
    for (const auto& c : cases) {
        Make();
        boxes.boxes.clear();
        dialog->AddFile(a.c_str());
        dialog->AddFile(b.c_str());
        EXPECT_EQ(Run([&](CBatchDlg& d) { d.m_folder = c.folder; }, {}, 3), uitest::CUiDriver::kGaveUp)
            << "the dialog stays open";
        EXPECT_FALSE(dialog->m_bRunning);
        EXPECT_EQ(States(), (std::vector<int32_t>{0, 0}));
        ASSERT_EQ(boxes.boxes.size(), 1u) << plat::ToUtf8(c.folder);
        EXPECT_EQ(boxes.boxes[0].text.substr(0, c.told.size()), c.told);
        EXPECT_EQ(boxes.boxes[0].icon, MB_ICON_ERROR);
    }
    EXPECT_TRUE(std::filesystem::is_empty(root + "/locked"));

    // Beside the sources the output folder plays no part.
    Make();
    boxes.boxes.clear();
    dialog->AddFile(a.c_str());
    EXPECT_EQ(Run([](CBatchDlg& d) {
                  d.m_folder = u"";
                  d.m_bSourceFolder = 1;
                  d.m_nFormat = 1;
              }),
              1);
    EXPECT_TRUE(boxes.boxes.empty());
    EXPECT_EQ(Width(Path("a.bmp")), 24u);

    // Photos in a folder that takes no files (a card mounted read-only),
    // written beside or over them: told once at Go! as well. Only a user
    // other than root meets the permission bits.
    if (geteuid() == 0)
        return;
    std::filesystem::create_directories(root + "/card");
    const std::u16string c = Picture("card/c.png"), d = Picture("card/d.png");
    std::filesystem::permissions(root + "/card", std::filesystem::perms::owner_read |
                                                     std::filesystem::perms::owner_exec);
    for (const int32_t over : {0, 1}) {
        Make();
        boxes.boxes.clear();
        dialog->AddFile(c.c_str());
        dialog->AddFile(d.c_str());
        EXPECT_EQ(Run([over](CBatchDlg& dlg) {
                      dlg.m_bSourceFolder = !over;
                      dlg.m_bOverSource = over;
                  },
                      {}, 3),
                  uitest::CUiDriver::kGaveUp);
        EXPECT_EQ(States(), (std::vector<int32_t>{0, 0}));
        ASSERT_EQ(boxes.boxes.size(), 1u) << over;
        EXPECT_EQ(boxes.boxes[0].text,
                  u"No file can be written into the folder " + Path("card") + u": Permission denied");
    }
    std::filesystem::permissions(root + "/card", std::filesystem::perms::owner_all);
}

// A size the enlarger cannot make of one photo is told with that size (not
// as an error of the processing), and the next photo is converted.
TEST_F(BatchDialogTest, ASizeThatCannotBeMadeIsToldWithItAndTheNextFileRuns) {
    const struct {
        int32_t mode;
        uint32_t value, w, h;
        const char16_t* told;
    } cases[] = {
        {0, 1200, 1700, 10, u"\"wide.png\" would become 20400 x 120 pixels, a size that cannot be made; it was not "
                            u"converted."},
        {1, 10, 1000, 5, u"\"wide.png\" would become 10 x 0 pixels, a size that cannot be made; it was not "
                         u"converted."},
    };
    const std::u16string small = Picture("small.png");
    for (const auto& c : cases) {
        Make();
        boxes.boxes.clear();
        std::filesystem::remove_all(root + "/out");
        std::filesystem::create_directories(root + "/out");
        dialog->AddFile(Picture("wide.png", c.w, c.h).c_str());
        dialog->AddFile(small.c_str());
        EXPECT_EQ(Run([&c](CBatchDlg& d) {
                      d.m_nResizeMode = c.mode;
                      d.m_nResizeValue = c.value;
                  }),
                  1);
        EXPECT_EQ(States(), (std::vector<int32_t>{-1, 2})) << c.value;
        ASSERT_EQ(boxes.boxes.size(), 1u) << c.value;
        EXPECT_EQ(boxes.boxes[0].text, c.told);
        EXPECT_FALSE(std::filesystem::exists(root + "/out/wide.jpg"));
        EXPECT_TRUE(std::filesystem::exists(root + "/out/small.jpg"));
    }
}

// A file read only in part is told and not converted: neither an output with
// filler where the data ended nor the source written over.
TEST_F(BatchDialogTest, ADamagedFileIsToldAndNeitherConvertedNorWrittenOver) {
    const std::u16string whole = Picture("whole.jpg", 200, 150);
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(plat::ReadWholeFile(whole, bytes));
    bytes.resize(bytes.size() * 6 / 10);
    ASSERT_TRUE(testjpeg::WriteBytes(root + "/cut.jpg", bytes));
    for (const int32_t over : {0, 1}) {
        Make();
        boxes.boxes.clear();
        dialog->AddFile(Path("cut.jpg").c_str());
        dialog->AddFile(whole.c_str());
        EXPECT_EQ(Run([over](CBatchDlg& d) {
                      d.m_bOverSource = over;
                      d.m_nResizeValue = 100;
                  }),
                  1)
            << over;
        EXPECT_EQ(States(), (std::vector<int32_t>{-1, 2})) << over;
        ASSERT_EQ(boxes.boxes.size(), 1u) << over;
        const std::u16string told = u"\"cut.jpg\" is damaged and was not converted: ";
        EXPECT_EQ(boxes.boxes[0].text.substr(0, told.size()), told) << over;
        EXPECT_GT(boxes.boxes[0].text.size(), told.size()) << "the reader's words follow";
        std::vector<uint8_t> after;
        ASSERT_TRUE(plat::ReadWholeFile(Path("cut.jpg"), after));
        EXPECT_EQ(after, bytes) << "the damaged source stays as it was";
        EXPECT_FALSE(std::filesystem::exists(root + "/out/cut.jpg")) << over;
    }
}

// Transparency and metadata come through where the written format holds
// them, into the output folder and over the source: a PNG with transparent
// parts, and a TIFF whose EXIF names its camera, read back by exiftool.
TEST_F(BatchDialogTest, TransparencyAndExifSurviveWhereTheFormatHoldsThem) {
    const struct {
        const char* name;
        int32_t format;  // of the output
        int32_t over;
        const char* written;
    } cases[] = {
        {"logo.png", 2, 0, "out/logo.png"},
        {"logo.png", 2, 1, "logo.png"},
        {"scan.tif", 2, 0, "out/scan.png"},
        {"scan.tif", 0, 1, "scan.tif"},
    };
    for (const auto& c : cases) {
        Make();
        boxes.boxes.clear();
        std::filesystem::remove_all(root + "/out");
        std::filesystem::create_directories(root + "/out");
        OwnedBitmap32 p;
        ASSERT_TRUE(p.Create(40, 30));
        for (uint32_t y = 0; y < 30; ++y)
            for (uint32_t x = 0; x < 40; ++x)
                p.Row32(y)[x] = (x < 20 ? 0x00000000u : 0xFF000000u) | 0x003060C0u;  // left half clear
        const std::string source = root + "/" + c.name;
        ASSERT_TRUE(p.SaveFile(plat::FromUtf8(source).c_str(), std::string(c.name).ends_with(".png")));
        const ToolResult tagged = RunTool({"exiftool", "-q", "-overwrite_original", "-Make=ScanMaker", source});
        ASSERT_EQ(tagged.exitCode, 0) << tagged.output;
        dialog->AddFile(plat::FromUtf8(source).c_str());
        boxes.answers = {MB_RESULT_YES};
        EXPECT_EQ(Run([&c](CBatchDlg& d) {
                      d.m_nFormat = c.format;
                      d.m_bOverSource = c.over;
                      d.m_nResizeValue = 100;
                  }),
                  1)
            << c.written;
        EXPECT_EQ(States(), std::vector<int32_t>{2}) << c.written;
        const std::string out = root + "/" + c.written;
        OwnedBitmap32 back;
        ASSERT_TRUE(back.LoadFile(plat::FromUtf8(out).c_str())) << c.written;
        ASSERT_EQ(back.width, 40u) << c.written;
        if (std::string(c.name) == "logo.png") {
            EXPECT_LT(back.Row32(15)[5] >> 24, 8u) << c.written << ": the clear half stays clear";
            EXPECT_EQ(back.Row32(15)[35] >> 24, 255u) << c.written;
        } else {
            const ToolResult r = RunTool({"exiftool", "-s3", "-Make", out});
            EXPECT_EQ(r.output, "ScanMaker\n") << c.written;
        }
    }
}

// Written over at 100 % with no grain, a source keeps what the user did not
// ask to change: its depth, its transparency and, to the byte, its colours.
// The program works at 8 bits per sample, so a source of 16 is left as it is
// and told. The sources are made and read back by ImageMagick.
TEST_F(BatchDialogTest, WrittenOverASourceKeepsItsDepthTransparencyAndColours) {
    const struct {
        const char* name;
        std::vector<std::string> make;  // ImageMagick's arguments before the file
        const char* as;                 // the file's kind to ImageMagick: no palette for few colours
        const char* kept;               // depth and channels after the run; null: refused
    } cases[] = {
        {"rgb8.png", {"-size", "40x30", "gradient:#ff2000-#0040ff", "-depth", "8"}, "PNG24:", "8 srgb"},
        {"rgba8.png", {"-size", "40x30", "gradient:#ff200080-#0040ffff", "-depth", "8"}, "PNG32:", "8 srgba"},
        {"rgb8.tif", {"-size", "40x30", "gradient:#ff2000-#0040ff", "-depth", "8", "-type", "TrueColor"}, "", "8 srgb"},
        {"rgb16.png", {"-size", "40x30", "gradient:#102030-#f0e0d0", "-depth", "16"}, "", nullptr},
        {"rgb16.tif", {"-size", "40x30", "gradient:#102030-#f0e0d0", "-depth", "16"}, "", nullptr},
        {"grey16.png", {"-size", "40x30", "gradient:black-white", "-colorspace", "Gray", "-depth", "16"}, "", nullptr},
    };
    const auto look = [](const std::string& file) {
        return RunTool({"identify", "-format", "%[bit-depth] %[channels]", file}).output;
    };
    for (const auto& c : cases) {
        const std::string source = root + "/" + c.name, original = root + "/original-" + c.name;
        std::vector<std::string> make = {"convert"};
        make.insert(make.end(), c.make.begin(), c.make.end());
        make.push_back(c.as + source);
        const ToolResult made = RunTool(make);
        ASSERT_EQ(made.exitCode, 0) << made.output;
        std::filesystem::copy_file(source, original, std::filesystem::copy_options::overwrite_existing);
        const std::string before = look(source);
        Make();
        boxes.boxes.clear();
        dialog->AddFile(plat::FromUtf8(source).c_str());
        EXPECT_EQ(Run([](CBatchDlg& d) {
                      d.m_bOverSource = 1;
                      d.m_nResizeValue = 100;
                      if (auto* s = dynamic_cast<CSliderSprite*>(d.GetControl(CBatchDlg::kGrainSlider)))
                          s->SetScaledValue(0, false);
                  }),
                  1)
            << c.name;
        if (!c.kept) {
            EXPECT_EQ(States(), std::vector<int32_t>{-1}) << c.name;
            ASSERT_EQ(boxes.boxes.size(), 1u) << c.name;
            EXPECT_EQ(boxes.boxes[0].text, u"\"" + plat::FromUtf8(c.name) +
                                               u"\" holds 16 bits per channel and would be written over with 8; it "
                                               u"was left as it is. Convert it into another file instead.");
            std::vector<uint8_t> was, is;
            ASSERT_TRUE(plat::ReadWholeFile(plat::FromUtf8(original), was));
            ASSERT_TRUE(plat::ReadWholeFile(plat::FromUtf8(source), is));
            EXPECT_EQ(is, was) << c.name << " stays as it was";
            continue;
        }
        EXPECT_EQ(States(), std::vector<int32_t>{2}) << c.name;
        EXPECT_TRUE(boxes.boxes.empty()) << c.name;
        EXPECT_EQ(before, c.kept) << c.name << ": the source as made";
        EXPECT_EQ(look(source), c.kept) << c.name;
        // The peak difference of any sample, alpha included.
        const ToolResult diff = RunTool({"compare", "-metric", "PAE", original, source, "null:"});
        EXPECT_EQ(diff.output, "0 (0)") << c.name;
    }
}

TEST_F(BatchDialogTest, SaveOverSourceWritesARawFileInTheChosenFormat) {
    CBatchDlg& d = Make();
    d.AddFile(u"/in/shot.nef");
    d.AddFile(u"/in/scan.tif");
    d.m_bOverSource = 1;
    d.m_nFormat = 2;
    d.m_folder = u"/out";
    ImageFileType type = IMAGE_FILE_OTHER;
    EXPECT_EQ(d.TargetPath(0, type), u"/out/shot.png");
    EXPECT_EQ(type, IMAGE_FILE_PNG);
    EXPECT_EQ(d.TargetPath(1, type), u"/in/scan.tif");
    EXPECT_EQ(type, IMAGE_FILE_TIFF);
}

TEST_F(BatchDialogTest, AnEmptyListEndsAtOnceAndCancelEndsAtTheNextFile) {
    Make();
    EXPECT_EQ(Run([](CBatchDlg&) {}), 1);

    Make();
    for (const char* name : {"a.bmp", "b.bmp", "c.bmp"})
        dialog->AddFile(Picture(name).c_str());
    EXPECT_EQ(Run([](CBatchDlg&) {}, {[&] { dialog->OnCancel(); }}), 2);
    EXPECT_EQ(States(), (std::vector<int32_t>{2, 0, 0}));
    EXPECT_TRUE(std::filesystem::exists(root + "/out/a.jpg"));
    EXPECT_FALSE(std::filesystem::exists(root + "/out/b.jpg"));
}

// The list scrolls along with the run: the file being converted is in view.
TEST_F(BatchDialogTest, TheFileBeingConvertedStaysInView) {
    Make();
    for (int i = 0; i < 30; ++i)
        dialog->AddFile(Picture("p" + std::to_string(i) + ".bmp").c_str());
    auto* list = dynamic_cast<CFlatSimpleList*>(dialog->GetControl(CBatchDlg::kList));
    ASSERT_NE(list, nullptr);
    // The list goes with the dialog's controls when the run ends.
    const int32_t rowHeight = list->m_nRowHeight, height = list->Height();
    std::vector<std::pair<int32_t, int32_t>> seen;  // the running row and the scroll; half a row shows it
    std::vector<std::function<void()>> steps;
    for (int i = 0; i < 40; ++i)
        steps.push_back([&] {
            if (dialog->m_bRunning)
                seen.push_back({dialog->m_nCurrent.load(), list->m_nScroll});
            theAlgorithmThread.WaitWhileBusy();
        });
    EXPECT_EQ(Run([](CBatchDlg& d) { d.m_nFormat = 1; }, steps, 0), 1);
    ASSERT_FALSE(seen.empty());
    ASSERT_LT(height / rowHeight, 30);
    for (const auto& [row, scroll] : seen) {
        EXPECT_GE(row * rowHeight, scroll) << row;
        EXPECT_LE(row * rowHeight + rowHeight / 2, scroll + height) << row;
    }
}

// During a run only Cancel works; the menu buttons and the folder button are
// faint. When the run stops (No at the question) all comes back.
TEST_F(BatchDialogTest, DuringARunOnlyCancelWorksAndTheMenuButtonsAreFaint) {
    Make();
    dialog->AddFile(Picture("x.jpg", 400, 300).c_str());
    dialog->AddFile(Picture("y.jpg").c_str());
    boxes.answers = {MB_RESULT_NO};
    std::map<int32_t, std::pair<int32_t, int32_t>> during, after;
    bool running = false, addDuring = true;
    std::vector<std::function<void()>> steps = {[&] {
        running = dialog->m_bRunning;
        during = Looks();
        addDuring = dialog->m_panel.FindItem(CBatchDlg::kAddItem)->enabled;
    }};
    for (int i = 0; i < 10; ++i)
        steps.push_back([] { theAlgorithmThread.WaitWhileBusy(); });
    steps.push_back([&] { after = Looks(); });
    EXPECT_EQ(Run([](CBatchDlg& d) { d.m_bSourceFolder = 1; }, steps, 20), uitest::CUiDriver::kGaveUp);
    ASSERT_TRUE(running);
    ASSERT_EQ(boxes.boxes.size(), 1u) << "the run stopped at the question";
    const int32_t faint[] = {CBatchDlg::kFormatButton, CBatchDlg::kPresetButton, CBatchDlg::kAffixButton,
                             CBatchDlg::kResizeModeButton, CBatchDlg::kAlgorithmButton, CBatchDlg::kFolderButton};
    for (int32_t id : faint) {
        EXPECT_EQ(during[id], std::make_pair(0, 100)) << id;
        EXPECT_EQ(after[id].second, 255) << id;
    }
    EXPECT_EQ(during[2].first, 1) << "Cancel";
    for (int32_t id : {1, int32_t(CBatchDlg::kList), int32_t(CBatchDlg::kResizeValue), int32_t(CBatchDlg::kAffixEdit)})
        EXPECT_EQ(during[id].first, 0) << id;
    EXPECT_FALSE(addDuring);
    for (int32_t id : {1, int32_t(CBatchDlg::kFormatButton), int32_t(CBatchDlg::kList)})
        EXPECT_EQ(after[id].first, 1) << id;
    EXPECT_EQ(after[CBatchDlg::kFolderButton].first, 0) << "the source-folder option is on";
}

// Adding files and loading a scheme through the file dialog service.
TEST_F(BatchDialogTest, AddFilesAndLoadSchemeGoThroughTheFileDialogs) {
    CScriptedFileDialogs files;
    CBatchDlg& d = Make();
    ASSERT_TRUE(d.OnInitDialog());
    const std::u16string a = Picture("a.png"), b = Picture("B.jpg"), upper = Picture("A.png");
    files.openAnswers = {{a, b, a, upper}, {}};
    Send(SM_PANEL_ITEM_CLICK, CBatchDlg::kAddItem);
    ASSERT_EQ(files.openFilters.size(), 1u);
    const std::u16string& filter = files.openFilters[0];
    for (const char16_t* pattern : {u"*.jpg", u"*.png", u"*.tif"})
        EXPECT_NE(filter.find(pattern), std::u16string::npos) << plat::ToUtf8(pattern);
    ASSERT_EQ(d.m_files.size(), 3u) << "a path is listed once; names differing by case are two files";
    EXPECT_EQ(std::u16string(d.m_files[1]->displayName), u"B.jpg");
    EXPECT_EQ(std::u16string(d.m_files[2]->path), upper);
    ASSERT_NE(d.GetControl(CBatchDlg::kList), nullptr);
    EXPECT_EQ(static_cast<CFlatSimpleList*>(d.GetControl(CBatchDlg::kList))->m_root.children.size(), 3u);
    Send(SM_PANEL_ITEM_CLICK, CBatchDlg::kAddItem);  // Cancel adds nothing
    EXPECT_EQ(d.m_files.size(), 3u);

    // A scheme file replaces the scheme; one that cannot be read leaves none.
    SchemeStepList list;
    const uint8_t data[72] = {72};
    list.steps.push_back(MakeSchemeStep(12, data, sizeof data));
    const std::u16string scheme = Path("Web.zkscm");
    ASSERT_EQ(SaveScheme(&list, scheme.c_str()), 1);
    FreeSchemeSteps(&list);
    files.openAnswers = {{scheme}, {Path("missing.zkscm")}};
    Send(SM_COMMAND, CBatchDlg::kLoadScheme);
    ASSERT_TRUE(d.m_pScheme);
    ASSERT_EQ(d.m_pScheme->steps.size(), 1u);
    EXPECT_EQ(d.m_pScheme->steps[0]->type, 12);
    EXPECT_EQ(std::u16string(d.m_pScheme->title), u"Web");
    EXPECT_EQ(files.openFilters.back(), u"Scheme|*.zkscm");
    EXPECT_TRUE(boxes.boxes.empty());
    Send(SM_COMMAND, CBatchDlg::kLoadScheme);
    EXPECT_FALSE(d.m_pScheme);
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].icon, MB_ICON_ERROR);

    // While a run goes on no dialog opens.
    d.m_bRunning = 1;
    Send(SM_PANEL_ITEM_CLICK, CBatchDlg::kAddItem);
    d.m_bRunning = 0;
    EXPECT_EQ(files.openFilters.size(), 4u);
}

// The affix edit takes no character that leads a name out of the output
// folder, typed or pasted as typed.
TEST_F(BatchDialogTest, TheAffixCannotLeadTheFilesOutOfTheFolder) {
    CBatchDlg& d = Make();
    ASSERT_TRUE(d.OnInitDialog());
    auto* affix = dynamic_cast<CEditSprite*>(d.GetControl(CBatchDlg::kAffixEdit));
    ASSERT_NE(affix, nullptr);
    for (char16_t c : std::u16string_view(u"../up"))
        affix->OnChar(c, 1, 0);
    d.m_nAffixPos = 1;
    d.UpdateData(true);
    EXPECT_EQ(d.m_affix, u"..up");
    d.AddFile(u"/in/photo.png");
    d.m_folder = u"/out";
    ImageFileType type;
    EXPECT_EQ(d.TargetPath(0, type), u"/out/..up.photo.jpg");
}

// Every caption the menu buttons can show fits: a cut caption would also
// become the button's tooltip.
TEST_F(BatchDialogTest, TheMenuButtonsShowTheirWholeCaptions) {
    CBatchDlg& d = Make();
    ASSERT_TRUE(d.OnInitDialog());
    for (int32_t i = 0; i < 4; ++i) {
        d.m_nAlgorithm = i;
        d.m_nResizeMode = i;
        d.m_nFormat = std::min(i, 2);
        d.m_nAffixPos = i % 2;
        d.RefreshControls();
        for (int32_t id : {CBatchDlg::kAlgorithmButton, CBatchDlg::kResizeModeButton, CBatchDlg::kFormatButton,
                           CBatchDlg::kAffixButton}) {
            auto* button = dynamic_cast<CSButton*>(d.GetControl(id));
            ASSERT_NE(button, nullptr);
            EXPECT_EQ(std::u16string(button->m_szTip), u"") << id << " cut: " << plat::ToUtf8(button->m_szCaption);
        }
    }
}

// The percent readout at its widest, "100%", lies inside the strip with room
// to spare on the right: none of its pixels is in the strip's last columns.
TEST_F(BatchDialogTest, TheWidestPercentKeepsOffTheStripsEdge) {
    Make();
    for (int i = 0; i < 3; ++i)
        dialog->AddFile(Picture("p" + std::to_string(i) + ".bmp").c_str());
    int32_t bright = 0, nearEdge = 0;
    std::vector<std::function<void()>> steps = {[] {}, [&] {
        dialog->m_nTotal = 300;
        dialog->m_bProgressChanged = 1;
    }, [] {}, [&] {
        // As the window shows it.
        std::lock_guard<plat::CRecursiveLock> frame(window->FrameLock());
        const plat::Rect strip = dialog->m_stripRect;
        const plat::Point at{dialog->m_rect.left, dialog->m_rect.top};
        for (int32_t y = strip.top; y < strip.bottom; ++y)
            for (int32_t x = strip.left; x < strip.right; ++x)
                if ((Composed(at.x + x, at.y + y) & 0xFF) > 200) {
                    ++bright;
                    nearEdge += x >= strip.right - 8;
                }
    }, [&] {
        if (!ShotsFolder().empty())
            SaveShot(dialog->m_rect, "batch-100.png");
        dialog->EndDialog(2);
    }};
    driver->RunModal(*dialog, std::move(steps), 5);
    EXPECT_GT(bright, 100);
    EXPECT_EQ(nearEdge, 0);
}

}  // namespace
}  // namespace enlargertest
