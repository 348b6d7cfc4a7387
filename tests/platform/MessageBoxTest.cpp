// The system message box: recorded while headless, on the standard error
// stream where no display can show it.
#include <gtest/gtest.h>

#include "platform/MessageBox.h"

namespace message_box_test {

using namespace plat;

TEST(MessageBox, RecordedHeadlessAndWrittenToStderrWithoutADisplay) {
    SetMessageBoxesRecorded(true);
    TakeRecordedMessageBoxes();
    SystemMessageBox(u"Orbisca", u"first");
    SystemMessageBox(u"Orbisca", u"second \u00e9");
    EXPECT_EQ(TakeRecordedMessageBoxes(), (std::vector<std::u16string>{u"first", u"second \u00e9"}));
    EXPECT_TRUE(TakeRecordedMessageBoxes().empty());

    // The tests run with SDL's dummy video driver: no display.
    SetMessageBoxesRecorded(false);
    testing::internal::CaptureStderr();
    SystemMessageBox(u"Orbisca", u"Can not init application.");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Orbisca: Can not init application.\n");
    EXPECT_TRUE(TakeRecordedMessageBoxes().empty());
    SetMessageBoxesRecorded(true);
}

}  // namespace message_box_test
