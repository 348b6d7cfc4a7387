/*
 * Trades one picture with a host program through a file. ParseCommandLineMode finds the page mode
 * and path; LoadPluginLayer reads the raw 16-bit picture, converts it to the working colours and
 * opens it as a one-layer page; WriteExchangeFile and ExportPsd24 send the result back. These
 * three work from MainCommandLine and test pathRefused first, because a refused path is not kept.
 * A failed load ends the program after its message, whereas an export ends it only on success.
 */
#include "shell/ExchangeFile.h"

#include <cerrno>
#include <cmath>
#include <memory>

#include "imagecore/Document.h"
#include "imagecore/Layer.h"
#include "imagecore/PsdLayerSave.h"
#include "platform/ByteOrder.h"
#include "platform/File.h"
#include "platform/Path.h"
#include "platform/Text.h"
#include "shell/PageOpen.h"
#include "shell/ProgramEnd.h"
#include "ui/MessageBoxService.h"
#include "ui/RenderWindow.h"
#include "ui/resources/StringTable.h"

namespace {

void TellUnexpected() { ShowMessageBox(LookupText(u"unexpect"), MB_ICON_INFORMATION, MB_BUTTONS_OK); }

// The negated test also catches NaN, whose conversion to an integer would be undefined, as it
// would be for values out of range.
uint16_t Clamp16(double v) {
    if (!(v > 0))
        return 0;
    if (v >= 65535)
        return 65535;
    return uint16_t(v);  // truncated toward zero
}

// The path after the mode's three characters: blanks and one double quote
// skipped, then up to the end or the next double quote.
std::u16string ExtractPath(std::u16string_view text) {
    size_t i = 0;
    while (i < text.size() && text[i] == u' ')
        ++i;
    if (i < text.size() && text[i] == u'"')
        ++i;
    // With i at the end of the text, find gives npos and substr an empty string. The text "/tmp/a
    // b" x, quotes included, gives /tmp/a b.
    const size_t end = text.find(u'"', i);
    return std::u16string(text.substr(i, end == std::u16string_view::npos ? text.npos : end - i));
}

}  // namespace

// Returns 0 for no argument, an empty first one, or an i without a digit from 0 to 4 after it. Any
// other first argument returns 1 and leaves the page mode at its default.
int32_t ParseCommandLineMode(const std::vector<std::u16string>& args, CommandLine& out) {
    out = CommandLine{};
    if (args.empty() || args[0].empty())
        return 0;
    const std::u16string& first = args[0];
    if (first[0] == u'"') {
        out.pageMode = kModeQuoted;
        return 1;
    }
    if (first[0] == u'i') {
        if (first.size() < 2 || first[1] < u'0' || first[1] > u'4')
            return 0;
        // Digits 0 to 4 become modes 1 to 5. The single argument i0 /tmp/p gives mode 1 and the
        // path /tmp/p, as do i0 and /tmp/p passed as two arguments.
        out.pageMode = first[1] - u'0' + 1;
        // The path in the same argument after the third character (as one
        // command-line text gives it), else the next argument.
        std::u16string path = first.size() > 3 ? ExtractPath(std::u16string_view(first).substr(3)) : u"";
        if (path.empty() && args.size() > 1)
            path = ExtractPath(args[1]);
        // Still returns 1 with the path left empty, so that the later load or export can tell the
        // user why.
        if (path.size() > kExchangePathChars)
            out.pathRefused = true;
        else
            out.exchangePath = path;
        return 1;
    }
    return 1;
}

CommandLine& MainCommandLine() {
    static CommandLine line;
    return line;
}

// Below the threshold the curve is a straight line: 1285 / 12.92 is 99.46, stored as 99.
// LinearToSrgb16 turns 99 into 1279, so truncation can make a round trip come back slightly lower.
uint16_t SrgbToLinear16(uint16_t v) {
    const double x = v / 65535.0;
    const double y = x < 0.0404499 ? x / 12.92 : std::pow((x + 0.055) / 1.055, 2.4);
    return Clamp16(y * 65535.0);
}

uint16_t LinearToSrgb16(uint16_t v) {
    const double x = v / 65535.0;
    const double y = x < 0.0031308 ? x * 12.92 : 1.055 * std::pow(x, 0.4166666666666667) - 0.055;
    // 1.055 - 0.055 falls a hair below 1 in doubles: white must stay white.
    return Clamp16(y * 65535.0 + 1e-6);
}

void WorkingToExchangePixel(const uint16_t* bgra, uint16_t* rgba) {
    const double b = bgra[0], g = bgra[1], r = bgra[2];
    // Integer truncation first, as the forward mix does.
    const uint16_t r2 = Clamp16(std::trunc(r + (r - g) * 0.39832));
    const uint16_t b2 = Clamp16(std::trunc(b + (b - g) * 0.0429289));
    rgba[0] = LinearToSrgb16(r2);
    rgba[1] = LinearToSrgb16(bgra[1]);
    rgba[2] = LinearToSrgb16(b2);
    rgba[3] = bgra[3];
}

// The target is set and the file removed only after every row has been read, so any failure leaves
// both as they were.
ExchangeRead ReadExchangeFile(const char16_t* path, Bitmap64* target) {
    if (!path || !path[0] || !target)
        return ExchangeRead::kCannotOpen;
    plat::CFile file;
    if (!file.Open(path, plat::CFile::modeRead))
        return file.LastError() == ENODEV || file.LastError() == EISDIR ? ExchangeRead::kNotAFile
                                                                         : ExchangeRead::kCannotOpen;
    uint8_t header[kExchangeHeaderBytes];
    const size_t got = file.Read(header, sizeof header);
    // Separates a read error from a file that is merely shorter than a header.
    if (file.Failed())
        return ExchangeRead::kReadFailed;
    if (got != sizeof header)
        return ExchangeRead::kNotExchange;
    const int32_t w = int32_t(plat::GetLE32(header));
    const int32_t h = int32_t(plat::GetLE32(header + 4));
    const uint32_t channels = header[8];
    // A side above 2147483647 turns negative in the signed conversion and is refused here as well.
    if ((channels != 3 && channels != 4) || w < 1 || h < 1)
        return ExchangeRead::kNotExchange;
    const uint64_t rowBytes = uint64_t(w) * channels * 2;
    // By division: the header's sides are not bounded yet, and their product may pass 64 bits.
    const int64_t length = file.GetLength();
    // The 1 stands for a length below the header's: a row has at least 6 bytes, so the remainder
    // test refuses it.
    const uint64_t rowsBytes = length >= int64_t(kExchangeHeaderBytes) ? uint64_t(length) - kExchangeHeaderBytes : 1;
    // A 2 by 2 picture of 3 channels has rows of 12 bytes and needs exactly 24 after the header.
    if (rowsBytes % rowBytes != 0 || rowsBytes / rowBytes != uint64_t(h))
        return ExchangeRead::kWrongSize;
    // A whole file of a picture too large to hold is told as such, not as damage.
    OwnedBitmap64 picture;
    // The sides are tested before Create, so it is never asked for more than the limit on either
    // side.
    if (w > kMaxExchangeSide || h > kMaxExchangeSide || !picture.Create(uint32_t(w), uint32_t(h)))
        return ExchangeRead::kTooLarge;
    std::unique_ptr<uint8_t[]> row(new (std::nothrow) uint8_t[rowBytes]);
    if (!row)
        return ExchangeRead::kReadFailed;
    for (int32_t y = 0; y < h; ++y) {
        if (file.Read(row.get(), rowBytes) != rowBytes)
            return ExchangeRead::kReadFailed;
        uint16_t* out = picture.Row(uint32_t(y));
        const uint8_t* in = row.get();
        for (int32_t x = 0; x < w; ++x, in += channels * 2, out += 4) {
            const double r = SrgbToLinear16(plat::GetLE16(in));
            const double g = SrgbToLinear16(plat::GetLE16(in + 2));
            const double b = SrgbToLinear16(plat::GetLE16(in + 4));
            // Each pair of weights adds up to slightly more than 1, so white comes to about
            // 65535.3 and needs the clamp.
            out[0] = Clamp16(b * 0.958839 + g * 0.041166);
            out[1] = uint16_t(g);
            out[2] = Clamp16(r * 0.715146 + g * 0.284856);
            // A picture without alpha becomes fully opaque.
            out[3] = channels == 4 ? plat::GetLE16(in + 6) : 65535;
        }
    }
    // The host handed the file over: it goes, unless its name now stands for
    // another file.
    if (plat::StillNames(path, file))
        plat::RemoveFile(path);
    TakePixels<Bitmap64>(target, &picture);
    return ExchangeRead::kRead;
}

std::u16string ExchangeReadMessage(ExchangeRead result, const char16_t* path) {
    const char16_t* name = path ? path : u"";
    switch (result) {
    case ExchangeRead::kRead:
        return {};
    case ExchangeRead::kCannotOpen:
        return FormatText(u"exchangeCannotOpen", u"The picture from the host, %s, cannot be opened.", name);
    case ExchangeRead::kNotAFile:
        return FormatText(u"exchangeNotAFile",
                          u"%s is not a picture from the host: it is a folder, pipe or device. It was left as it is.",
                          name);
    case ExchangeRead::kNotExchange:
        return FormatText(u"exchangeNotExchange",
                          u"%s is not a picture from the host: it does not start as one. It was left as it is.", name);
    case ExchangeRead::kWrongSize:
        return FormatText(u"exchangeWrongSize",
                          u"%s is not a picture from the host: its size does not match the picture it describes. "
                          u"It was left as it is.",
                          name);
    // The limit in millions of pixels is the byte limit divided by the size of a pixel, rounded
    // down.
    case ExchangeRead::kTooLarge:
        return FormatText(u"exchangeTooLarge",
                          u"%s is a picture from the host too large to be opened: at most %d pixels a side and %d "
                          u"million pixels in all. It was left as it is.",
                          name, int(kMaxExchangeSide), int(kMaxPixelBytes / Bitmap64::kBytesPerPixel / 1000000));
    // Leaves the switch for the general message, which also serves a value without a case.
    case ExchangeRead::kReadFailed:
        break;
    }
    return FormatText(u"exchangeReadFailed",
                      u"The picture from the host, %s, could not be read whole. It was left as it is.", name);
}

bool WriteExchangeBytes(const char16_t* path, const Bitmap64* picture) {
    if (!path || !path[0] || !picture || !picture->pixels)
        return false;
    plat::CAtomicFile file;
    if (!file.Open(path))
        return false;
    uint8_t header[kExchangeHeaderBytes];
    plat::PutLE32(header, picture->width);
    plat::PutLE32(header + 4, picture->height);
    // Written with four channels even when the host's picture had three.
    header[8] = 4;
    if (!file.Write(header, sizeof header))
        return false;
    std::vector<uint8_t> row;
    try {
        // An allocation failure becomes false, so the caller shows its message instead of an
        // exception passing through.
        row.resize(size_t(picture->width) * 8);
    } catch (...) {
        return false;
    }
    for (uint32_t y = 0; y < picture->height; ++y) {
        const uint16_t* in = picture->Row(y);
        uint8_t* out = row.data();
        for (uint32_t x = 0; x < picture->width; ++x, in += 4, out += 8) {
            uint16_t rgba[4];
            WorkingToExchangePixel(in, rgba);
            for (int c = 0; c < 4; ++c)
                plat::PutLE16(out + 2 * c, rgba[c]);
        }
        if (!file.Write(row.data(), row.size()))
            return false;
    }
    // Reached only after the header and all rows were written; an early return never commits a
    // partial picture.
    return file.Commit();
}

namespace {

// The path was refused at the start (it is not kept): say so, not "unexpected".
void TellPathTooLong() {
    ShowMessageBox(FormatText(u"exchangePathTooLong",
                              u"The path of the picture from the host is longer than %d characters: it cannot be "
                              u"opened or written. It was left as it is.",
                              int(kExchangePathChars))
                       .c_str(),
                   MB_ICON_ERROR, MB_BUTTONS_OK);
}

}  // namespace

bool LoadPluginLayer() {
    const CommandLine& line = MainCommandLine();
    // A carrier on the stack: it gets one layer the size of the picture, goes to OpenImagePage and
    // is cleared afterwards.
    CZKDoc doc;
    OwnedBitmap64 pixels;
    // The host waits for this run: a picture that cannot be taken ends it
    // once the user has read why, as a cancelled exchange ends.
    if (line.pathRefused) {
        TellPathTooLong();
        EndProgram(0);
        return false;
    }
    const ExchangeRead read = ReadExchangeFile(line.exchangePath.c_str(), &pixels);
    if (read != ExchangeRead::kRead) {
        ShowMessageBox(ExchangeReadMessage(read, line.exchangePath.c_str()).c_str(), MB_ICON_ERROR, MB_BUTTONS_OK);
        EndProgram(0);
        return false;
    }
    auto* layer = new (std::nothrow) CZKLayer;
    if (!layer) {
        TellUnexpected();
        EndProgram(0);
        return false;
    }
    TakePixels<Bitmap64>(&layer->pixels, &pixels);
    layer->addedLayer = 0;
    CopyStringEllipsis(layer->name, kLayerNameLength, LookupText(u"pluginLayer"));
    doc.layers.push_back(layer);
    // Read from the layer, which holds the picture since TakePixels.
    doc.width = layer->pixels.width;
    doc.height = layer->pixels.height;
    doc.currentLayer = 0;
    OpenImagePage(line.exchangePath.c_str(), kOpenFromMemory, &doc);
    doc.Clear();
    return true;
}

bool ExportPsd24(const Bitmap64* picture) {
    const CommandLine& line = MainCommandLine();
    if (line.pathRefused) {
        TellPathTooLong();
        return false;
    }
    const std::u16string path = PsdExchangePath(line.exchangePath);
    // Borrows path and picture by reference, so both must outlive the RunBusyWork call.
    const auto save = [&] { return SavePsdLayerFile(path.c_str(), picture); };
    if (!RunBusyWork(MainPageHost().window, save)) {
        TellUnexpected();
        return false;
    }
    EndProgram(0);
    return true;
}

// Writes to the path the picture came from, where ReadExchangeFile removed the host's file after
// reading it. A failure returns without ending the program, so the picture is still there to be
// saved.
bool WriteExchangeFile(const Bitmap64* picture) {
    const CommandLine& line = MainCommandLine();
    if (line.pathRefused) {
        TellPathTooLong();
        return false;
    }
    if (!WriteExchangeBytes(line.exchangePath.c_str(), picture)) {
        TellUnexpected();
        return false;
    }
    EndProgram(0);
    return true;
}
