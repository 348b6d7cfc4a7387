// The settings functions over the settings store: writes, the cut to size,
// the 511-character limit, the defaults of missing values, the machine store.
#include <gtest/gtest.h>

#include <string>

#include "platform/File.h"
#include "platform/Settings.h"
#include "shell/RegistrySettings.h"
#include "shell/support/ShellHome.h"

namespace shelltest {
namespace {

class RegistrySettingsTest : public ShellHome {};

TEST_F(RegistrySettingsTest, ValuesRoundTripThroughTheUserStore) {
    EXPECT_EQ(RegWriteDword(kRegProgram, u"Animation", 1), 1);
    EXPECT_EQ(RegWriteString(kRegLastPath, kRegSaveJpg, u"/photos/out"), 1);
    EXPECT_EQ(RegReadDword(kRegAnimation), 1u);
    char16_t out[64];
    EXPECT_EQ(RegReadString(kRegLastPath, kRegSaveJpg, u"", out, 64, 1), 1);
    EXPECT_EQ(std::u16string(out), u"/photos/out");
    // Another section of the same name is another value; the machine store is apart.
    EXPECT_EQ(RegReadString(kRegLastPath, kRegSaveJpg, u"none", out, 64, 0), 0);
    EXPECT_EQ(std::u16string(out), u"none");
}

TEST_F(RegistrySettingsTest, ReadStringCutsToSizeAndKeepsTheDefaultOnFailure) {
    struct Case {
        std::u16string stored;
        size_t size;
        int result;
        std::u16string out;
    };
    const std::u16string long511(511, u'a'), long512(512, u'b');
    const Case cases[] = {
        {u"123456789", 10, 1, u"1234567.."},   // size - 1 characters or more are cut
        {u"12345678", 10, 1, u"12345678"},     // shorter ones are copied
        {long511, 600, 1, long511},            // the longest value read
        {long512, 600, 0, u"default"},         // longer fails and keeps the default
    };
    for (const Case& c : cases) {
        ASSERT_EQ(RegWriteString(kRegProgram, kRegSkin, c.stored.c_str()), 1);
        std::u16string out(c.size, u'\xFFFF');
        EXPECT_EQ(RegReadString(kRegProgram, kRegSkin, u"default", out.data(), c.size, 1), c.result);
        EXPECT_EQ(std::u16string(out.c_str()), c.out) << c.stored.size();
    }
    // A default longer than the field is cut the same way.
    char16_t out[6];
    EXPECT_EQ(RegReadString(kRegProgram, u"Missing", u"defaults", out, 6, 1), 0);
    EXPECT_EQ(std::u16string(out), u"def..");
}

TEST_F(RegistrySettingsTest, MissingValuesGiveTheTableDefaults) {
    const struct {
        RegDwordSetting setting;
        uint32_t value;
    } table[] = {
        {kRegAnimation, 0},  {kRegLastCheckVersion, 310}, {kRegAutoWizard, 1},   {kRegFilmForRaw, 1},
        {kRegAlbumSort, 0},  {kRegAlbumViewMode, 3},      {kRegTextSize, 20},    {kRegTextAntialias, 1},
        {kRegTextLinespace, 20}, {kRegAllowUpgrade, 0},
    };
    for (const auto& row : table)
        EXPECT_EQ(RegReadDword(row.setting), row.value) << plat::ToUtf8(row.setting.name);
    // The service switch is read from the machine store only.
    ASSERT_EQ(RegWriteDword(kRegMachineService, u"AllowUpgrade", 1), 1);
    EXPECT_EQ(RegReadDword(kRegAllowUpgrade), 0u);
    ASSERT_TRUE(plat::MachineSettings().WriteDword(kRegMachineService, u"AllowUpgrade", 1));
    EXPECT_EQ(RegReadDword(kRegAllowUpgrade), 1u);
    // A text where a number is expected gives the default.
    ASSERT_EQ(RegWriteString(kRegAlbum, u"ViewMode", u"7"), 1);
    EXPECT_EQ(RegReadDword(kRegAlbumViewMode), 3u);
}

TEST_F(RegistrySettingsTest, AFailedWriteAnswersZero) {
    // The store's folder cannot be made where a file stands.
    plat::UserSettings().SetPath(Home("blocked/settings.conf"));
    ASSERT_TRUE(plat::WriteFileAtomic(Home("blocked"), "x", 1));
    EXPECT_EQ(RegWriteDword(kRegProgram, u"Animation", 1), 0);
    EXPECT_EQ(RegWriteString(kRegProgram, kRegLanguage, u"x"), 0);
    EXPECT_EQ(RegWriteString(nullptr, kRegLanguage, u"x"), 0);
}

}  // namespace
}  // namespace shelltest
