// Opening a document with the user's default application for its type (the
// manual, a web address), through the desktop's own choice (GIO). Tests turn
// on a recorder instead, so that nothing is started.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace plat {

// A local path or an address with a scheme. False when nothing could be started.
bool OpenWithDefaultApplication(std::u16string_view pathOrAddress);

// While set, what would be opened is appended to the list instead (null ends
// it). The caller keeps the list alive while it is set.
void SetDesktopOpenRecorder(std::vector<std::u16string>* record);

}  // namespace plat
