#pragma once

// torvask: copies one file to a destination the user may not be allowed to write.
// Links nothing but the C/C++ runtime and POSIX.

#include <cstddef>

// Path buffers hold at most 1023 characters and the terminating 0. A longer argument is
// refused (the copy fails with the usual message) rather than cut to a different path.
constexpr std::size_t kTorvaskPathSize = 1024;
constexpr std::size_t kTorvaskChunkSize = 4096;

// The one message of the program, written to standard error.
inline constexpr char kTorvaskFailureText[] = "Failed to write files";

// Environment: the program that grants the rights (default "pkexec"), and the marker a
// re-run carries so that it never asks again.
inline constexpr char kTorvaskElevatorVariable[] = "TORVASK_ELEVATOR";
inline constexpr char kTorvaskElevatedVariable[] = "TORVASK_ELEVATED";

// Skips blanks (0x20 only) and any double quotes, then copies up to the next double quote or
// the end into `buffer`. Returns the position just after that closing quote, or nullptr when
// the text held no argument (buffer untouched), when the argument had no closing quote
// (buffer holds it), or when it does not fit `bufferSize` (buffer left empty).
const char* ParseQuotedArgument(const char* text, char* buffer, std::size_t bufferSize);

// The destination argument that follows the source in the quoted command line; its closing
// quote is optional. Returns 1 when one was found; only blanks and quotes are none.
int ParseDestinationArgument(const char* rest, char* destination);

// Source and destination from the program's arguments: one argument is the whole quoted
// command line ("src" "dst"), two arguments are the plain paths. Any other count, or a path
// that does not fit, fails. Both buffers hold kTorvaskPathSize bytes. Returns 1 on success.
int ParseTorvaskArguments(int argc, char* const argv[], char* source, char* destination);

// Copies `source` to `destination` in chunks of kTorvaskChunkSize. A regular destination is
// written to a temporary file in its folder and renamed over it only when every byte was
// written and flushed, so a failure leaves the old file intact; an existing file keeps its
// owner and permissions, and a symbolic link is followed. A device or pipe is written
// directly. Returns 1 on success, 0 on failure.
int CopyFileToPath(const char* source, const char* destination);

// The copy the quoted command line asks for: parses the destination from the text after the
// source argument, then copies. Returns 1 on success, 0 on failure.
int CopyFileChunked(const char* rest, const char* source);

// 1 when the process is not root and the destination (or, for a file that is to be created
// or replaced, its folder) denies writing, so that only more rights could make the copy work.
int DestinationNeedsElevation(const char* destination);

// Runs this program again through the elevator with the two paths made absolute (the
// elevator may change the working folder). Returns 1 when the elevated run took place (it
// reports its own failure), 0 when the rights were not granted or the elevator could not run.
int CopyElevated(const char* source, const char* destination);
