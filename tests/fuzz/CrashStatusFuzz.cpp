// The crash-status file found at start: the question answered Yes, then every
// record replayed from the history file it names.
#include "FuzzFiles.h"

#include <unistd.h>

#include <cstdlib>

#include "platform/File.h"
#include "shell/CrashStatus.h"
#include "ui/MessageBoxService.h"

namespace {

class CAnswerYes : public IMessageBoxService {
public:
    int32_t ShowMessageBox(const char16_t*, int32_t, int32_t) override { return MB_RESULT_YES; }
    bool InputString(char16_t*, size_t, const char16_t*, const char16_t*, int64_t) override { return false; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static CAnswerYes yes;
    static const bool ready = [] {
        SetMessageBoxService(&yes);
        // The reader's file lies in the temporary folder: one of this process.
        setenv("ORBISCA_TEMP_DIR", (fuzz::InputPath("d")).c_str(), 1);
        return true;
    }();
    (void)ready;
    const std::u16string path = CrashStatusPath();
    if (path.empty() || !plat::WriteFileAtomic(path, data, size))
        return 0;
    RecoverFromCrashStatus();
    plat::RemoveFile(path);
    rmdir(fuzz::InputPath("d").c_str());  // created again by the next input
    return 0;
}
