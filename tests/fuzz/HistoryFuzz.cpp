// A page of the crash-status file and its history file, as the crash
// recovery meets them: u8 n, n history entries of 1120 bytes, then the bytes
// of the history file. The entries are appended and replayed to the last one
// and back to the first.
#include "imagecore/UndoHistory.h"

#include "platform/Text.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1)
        return 0;
    const size_t n = data[0];
    if (size < 1 + n * sizeof(HistoryEntry))
        return 0;
    // The history file lives in memory; the history opens it by its path.
    const int fd = memfd_create("history", 0);
    if (fd < 0)
        return 0;
    const uint8_t* fileBytes = data + 1 + n * sizeof(HistoryEntry);
    const size_t fileSize = size - 1 - n * sizeof(HistoryEntry);
    if (fileSize == 0 || write(fd, fileBytes, fileSize) == ssize_t(fileSize)) {
        CZKDoc doc;
        CUndoHistory history;
        history.document = &doc;
        const std::u16string path = plat::FromUtf8("/proc/self/fd/" + std::to_string(fd));
        plat::StrCopy(history.historyPath, kHistoryPathLength, path);
        for (size_t i = 0; i < n; ++i) {
            HistoryEntry entry;
            std::memcpy(&entry, data + 1 + i * sizeof entry, sizeof entry);
            history.AppendHistoryEntry(entry);
        }
        if (!history.entries.empty()) {
            history.GoToHistoryStep(int(history.entries.size() - 1), 1);
            history.GoToHistoryStep(0, 1);
        }
    }
    close(fd);
    return 0;
}
