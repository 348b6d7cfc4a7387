// A message-box service for tests: records every box and question and
// answers from a script, installed for the fixture's life.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "platform/Text.h"
#include "ui/MessageBoxService.h"

namespace uitest {

class CScriptedMessageBoxes : public IMessageBoxService {
public:
    struct Box {
        std::u16string text;
        int32_t icon = 0;
        int32_t buttons = 0;
    };
    struct Question {
        std::u16string initial;
        size_t maxLength = 0;
        std::u16string caption;
        std::u16string prompt;
        int64_t position = 0;
    };

    CScriptedMessageBoxes() { previous_ = SetMessageBoxService(this); }
    ~CScriptedMessageBoxes() override { SetMessageBoxService(previous_); }

    int32_t ShowMessageBox(const char16_t* text, int32_t icon, int32_t buttons) override {
        boxes.push_back(Box{text ? text : u"", icon, buttons});
        if (busy)
            busyAtBox.push_back(busy());
        if (answers.empty())
            return buttons == MB_BUTTONS_OK ? MB_RESULT_OK : MB_RESULT_CANCEL;
        const int32_t a = answers.front();
        answers.pop_front();
        return a;
    }
    // The next typed answer; none left: Cancel.
    bool InputString(char16_t* buffer, size_t maxLength, const char16_t* caption, const char16_t* prompt,
                     int64_t position) override {
        questions.push_back(Question{buffer, maxLength, caption ? caption : u"", prompt ? prompt : u"", position});
        if (typed.empty())
            return false;
        const std::u16string t = typed.front().substr(0, maxLength);
        typed.pop_front();
        plat::StrCopy(buffer, maxLength + 1, t);
        return true;
    }

    std::deque<int32_t> answers;
    std::deque<std::u16string> typed;
    std::vector<Box> boxes;
    std::vector<Question> questions;
    // When set, asked at every box: whether the busy indicator showed then.
    std::function<bool()> busy;
    std::vector<bool> busyAtBox;

private:
    IMessageBoxService* previous_ = nullptr;
};

}  // namespace uitest
