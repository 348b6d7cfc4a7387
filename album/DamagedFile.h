// A data file of the album that failed to load whole is kept as
// "<name>.bad" before the first save replaces it, so that a save never
// destroys records the reader could not take.
#pragma once

#include <string>
#include <string_view>

class CDamagedFile {
public:
    // Remembers that `path` was read with damage; `message` says where.
    void Mark(std::u16string_view path, std::u16string message);
    void Reset();
    bool IsMarked() const { return !path_.empty(); }
    const std::u16string& Message() const { return message_; }
    // Before a save over `target`: when `target` is the damaged file, copies it
    // to "<target>.bad" once. False when that copy could not be written (the
    // caller then must not replace the file).
    bool KeepBeforeSave(std::u16string_view target);

private:
    std::u16string path_;
    std::u16string message_;
};
