// The command line and the exchange files of a host application. A host
// starts the program with "i0".."i4" and the path of an exchange file (or a
// quoted first argument): the page mode then is above 0, the picture of modes
// 1 and 4 opens as a tab, and the enlarger's Apply writes the result as
// "<exchange path>.24bit.psd" and ends the program.
//
// Exchange file, little-endian: width (int32), height (int32), channel count
// (one byte, 3 = R,G,B or 4 = R,G,B,A), then the rows top-down, each sample a
// u16; colour samples sRGB-encoded, alpha linear (65535 opaque).
//
// User-interface thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "imagecore/PixelRecords.h"

constexpr size_t kExchangePathChars = 511;  // a longer path is refused, never cut
constexpr int32_t kMaxExchangeSide = 20000;
constexpr size_t kExchangeHeaderBytes = 9;

// Page modes.
constexpr int32_t kModeNormal = 0;
constexpr int32_t kModeQuoted = 10;  // a quoted first argument: no exchange file

struct CommandLine {
    int32_t pageMode = kModeNormal;
    std::u16string exchangePath;  // empty unless modes 1 to 5 gave one
    bool pathRefused = false;     // the path was longer than kExchangePathChars
    // A picture named as the only argument (an existing file, made absolute),
    // opened in a tab once the start has finished; the album stays.
    std::u16string openPath;
};

// The page mode and exchange path of the arguments after the program's name.
// 1 when an argument suppresses the album tab, else 0.
int32_t ParseCommandLineMode(const std::vector<std::u16string>& args, CommandLine& out);

// The command line of this run, which the main window sets at its start.
CommandLine& MainCommandLine();

// The sRGB transfer function on 16-bit values, truncated and clamped.
uint16_t SrgbToLinear16(uint16_t v);
uint16_t LinearToSrgb16(uint16_t v);
// One working-space pixel (B, G, R, A) to exchange samples (R, G, B, A).
void WorkingToExchangePixel(const uint16_t* bgra, uint16_t* rgba);

// What became of an exchange file.
enum class ExchangeRead : int32_t {
    kRead = 0,     // read whole into the picture, then deleted
    kCannotOpen,   // missing or not readable
    kNotAFile,     // a folder, FIFO, device or socket
    kNotExchange,  // its header is not one (3 or 4 channels, sides of at least 1)
    kWrongSize,    // more or fewer bytes than its header's picture
    kTooLarge,     // whole, but a side over 20000 or more pixels than a record holds
    kReadFailed,   // a read error, the file shrank, or no memory for the row
};

// Reads the exchange file into target (working space). Only a regular file
// read whole is deleted (the host handed it over); any other path stays as it
// is, so that a photo named by mistake is never lost.
ExchangeRead ReadExchangeFile(const char16_t* path, Bitmap64* target);
// Why an exchange file was not read, in words for the user.
std::u16string ExchangeReadMessage(ExchangeRead result, const char16_t* path);
// Writes a picture as a 4-channel exchange file, atomically. False on failure.
bool WriteExchangeBytes(const char16_t* path, const Bitmap64* picture);

// Modes 1 and 4 at start: the exchange file as a one-layer document in a tab.
// When it cannot be taken, a message says why and the program ends
// (EndProgram(0)), the file left as it is, so the host is not kept waiting;
// false then.
bool LoadPluginLayer();
// Apply in an exchange mode: the result beside the exchange path, then the
// program ends (EndProgram(0)). False, after "unexpect", when nothing could
// be written; the user can try again.
bool ExportPsd24(const Bitmap64* picture);
// The editor's way back to the host: the picture into the exchange file, then
// the program ends. False, after "unexpect", when it cannot be written; the
// user can try again.
bool WriteExchangeFile(const Bitmap64* picture);
