// The message-box service: the default answers and an installed service.
#include <gtest/gtest.h>

#include "platform/MessageBox.h"
#include "ui/support/ScriptedMessageBoxes.h"

namespace {

TEST(MessageBoxService, DefaultShowsTheSystemBoxAndAnswersTheFirstButton) {
    plat::SetMessageBoxesRecorded(true);
    // Empties the recording first, so the count of three below covers this test's boxes only.
    plat::TakeRecordedMessageBoxes();
    EXPECT_EQ(ShowMessageBox(u"Saved.", MB_ICON_INFORMATION, MB_BUTTONS_OK), MB_RESULT_OK);
    EXPECT_EQ(ShowMessageBox(u"Go on?", MB_ICON_QUESTION, MB_BUTTONS_YESNO), MB_RESULT_YES);
    EXPECT_EQ(ShowMessageBox(u"Keep?", MB_ICON_QUESTION, MB_BUTTONS_YESNOCANCEL), MB_RESULT_YES);
    const auto shown = plat::TakeRecordedMessageBoxes();
    ASSERT_EQ(shown.size(), 3u);
    EXPECT_EQ(shown[1], u"Go on?");
    // The text question is answered Cancel and leaves the buffer alone.
    char16_t buffer[8] = u"12";
    // The limit of 7 leaves one of the buffer's 8 characters for the terminator. A false result
    // must leave the initial text in place, which the next check confirms.
    EXPECT_FALSE(InputString(buffer, 7, u"Value", u"Enter", PackPosition(-1, 0)));
    EXPECT_EQ(std::u16string(buffer), u"12");
    plat::SetMessageBoxesRecorded(false);
}

TEST(MessageBoxService, InstalledServiceAnswersAndIsRemovedAgain) {
    plat::SetMessageBoxesRecorded(true);
    {
        uitest::CScriptedMessageBoxes boxes;
        boxes.answers = {MB_RESULT_NO};
        boxes.typed = {u"a longer answer"};
        EXPECT_EQ(ShowMessageBox(u"Replace?", MB_ICON_QUESTION, MB_BUTTONS_YESNO), MB_RESULT_NO);
        char16_t buffer[8] = u"x";
        // The scripted text is longer than the limit of 6, so it is cut to "a long". The
        // terminator then still fits in the 8 characters.
        EXPECT_TRUE(InputString(buffer, 6, u"Name", u"Type", PackPosition(10, -20)));
        EXPECT_EQ(std::u16string(buffer), u"a long");
        ASSERT_EQ(boxes.questions.size(), 1u);
        EXPECT_EQ(boxes.questions[0].initial, u"x");
        // The packed position keeps x in the low 32 bits and y in the high 32. Casting each half
        // to int32_t brings back the sign, as for -20 below.
        EXPECT_EQ(int32_t(boxes.questions[0].position & 0xFFFFFFFF), 10);
        EXPECT_EQ(int32_t(boxes.questions[0].position >> 32), -20);
        EXPECT_TRUE(plat::TakeRecordedMessageBoxes().empty());
    }
    // The scripted boxes went out of scope with the block above, so this call reaches the default
    // again and is recorded.
    EXPECT_EQ(ShowMessageBox(u"After", MB_ICON_ERROR, MB_BUTTONS_OK), MB_RESULT_OK);
    EXPECT_EQ(plat::TakeRecordedMessageBoxes().size(), 1u);
    plat::SetMessageBoxesRecorded(false);
}

}  // namespace
