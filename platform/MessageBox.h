// The system message box: a message with an OK button that needs no window of
// the program, for start-up failures and the log notice. It uses the SDL
// library's simple box; where no display can show it the text goes to the
// standard error stream. A headless run (tests) records the texts instead.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace plat {

// Shows the text and waits until it is closed. Any thread.
void SystemMessageBox(std::u16string_view title, std::u16string_view text);

// While on, boxes are only recorded (a headless window turns it on).
void SetMessageBoxesRecorded(bool on);
// The texts recorded so far, oldest first; the record is emptied.
std::vector<std::u16string> TakeRecordedMessageBoxes();

}  // namespace plat
