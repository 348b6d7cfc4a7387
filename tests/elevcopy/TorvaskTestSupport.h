#pragma once

#include "support/FileBytes.h"
#include "support/TempFolder.h"

// Fixtures for the copy program's tests: a private folder, file contents, and children that
// run with a small file-size limit or without root rights.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace torvasktest {

using ::TempFolder;

std::string Pattern(std::size_t size, unsigned seed = 1);
void WriteBytes(const std::string& path, const std::string& bytes, unsigned mode = 0644);
using ::ReadText;
std::vector<std::string> FolderNames(const std::string& folder);
// Compares file contents, telling sizes and the first difference instead of every byte.
::testing::AssertionResult SameBytes(const std::string& actual, const std::string& expected);

// Child set-up: a file-size limit in bytes (0: none), whether to give up root rights, and for
// RunTorvask the program file to run (empty: the one the build made).
struct ChildSetup {
    std::uint64_t fileSizeLimit = 0;
    bool unprivileged = false;
    std::string program;
};

// Whether a child can be made unprivileged here (root drops to nobody; others already are).
bool CanRunUnprivileged();

// A copy of the program in `folder` that an unprivileged child can run: the build folder may
// lie where such a user cannot enter (a home of mode 0700, a private temporary folder). Empty
// when the copy cannot be made or that user cannot reach it.
std::string UnprivilegedProgramCopy(const std::string& folder);

// Runs `body` in a forked child and returns its exit code (128 + signal when killed).
int RunInChild(const ChildSetup& setup, const std::function<int()>& body);

struct ProgramRun {
    int exitCode = -1;
    std::string errorText;
};

// Runs the torvask program with `arguments` in `folder` (empty: the current folder), its
// standard error captured, and the elevator replaced by `elevator` so the real one never runs.
ProgramRun RunTorvask(const std::vector<std::string>& arguments, const std::string& elevator,
                      const ChildSetup& setup = {}, const std::string& folder = {});

} // namespace torvasktest
