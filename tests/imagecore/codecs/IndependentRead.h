// Our files decoded by other programs: a netpbm converter or ImageMagick
// writes a portable map, which is parsed here into RGBA pixels, top row first.
#pragma once

#include "support/FileBytes.h"
#include "support/RunTool.h"

#include <spawn.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

// Has an outside converter decode a picture file, then turns the portable map it writes into plain
// RGBA for comparison. The netpbm path captures the tool's standard output, while the ImageMagick
// path names the output file in the arguments; both leave that file beside the input and hand its
// bytes to ParseMap. A tool that fails, or a header that is refused, gives a map of size 0 x 0, so
// check the size before calling At, which does no bounds check.
struct PortableMap {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgba;  // 4 bytes per pixel, top row first; empty when unread
    const uint8_t* At(int x, int y) const { return &rgba[(size_t(y) * width + x) * 4]; }
};

namespace independent {

// Runs the tool with its standard output in `outPath`; true when it ended with 0.
inline bool RunToFile(const std::vector<std::string>& args, const std::string& outPath) {
    // The pointers borrow the strings in `args`, which outlive the spawn; the list must end with a
    // null.
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Truncating keeps bytes of an earlier, longer result out of this one.
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    // The search through PATH lets a bare tool name work. Failure comes back as the return value,
    // and then there is no child to wait for.
    const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    return rc == 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// P1-P7 (PAM with GRAYSCALE, RGB or their _ALPHA forms), maxval 255 or 1.
inline PortableMap ParseMap(const std::vector<uint8_t>& b) {
    PortableMap map;
    size_t at = 0;
    auto skipSpace = [&] {
        // Loops because a comment may be followed by more space or another comment.
        for (;;) {
            while (at < b.size() && isspace(b[at]))
                ++at;
            if (at < b.size() && b[at] == '#')
                while (at < b.size() && b[at] != '\n')
                    ++at;
            else
                return;
        }
    };
    // Gives 0 when no digit follows, so a header cut short fails the size check below.
    auto number = [&] {
        skipSpace();
        long v = 0;
        while (at < b.size() && isdigit(b[at]))
            v = v * 10 + (b[at++] - '0');
        return v;
    };
    if (b.size() < 3 || b[0] != 'P')
        return map;
    const char kind = char(b[1]);
    at = 2;
    long w = 0, h = 0, maxval = 1, depth = 3;
    if (kind == '7') {
        for (;;) {
            skipSpace();
            size_t end = at;
            while (end < b.size() && !isspace(b[end]))
                ++end;
            const std::string word(b.begin() + long(at), b.begin() + long(end));
            at = end;
            if (word == "ENDHDR" || word.empty())
                break;
            if (word == "WIDTH") w = number();
            else if (word == "HEIGHT") h = number();
            else if (word == "DEPTH") depth = number();
            else if (word == "MAXVAL") maxval = number();
            else while (at < b.size() && b[at] != '\n') ++at;  // TUPLTYPE
        }
        // Skips exactly one byte: the first pixel byte may itself have the value of a space or
        // newline.
        ++at;
    } else {
        w = number();
        h = number();
        if (kind != '1' && kind != '4')
            maxval = number();
        depth = (kind == '3' || kind == '6') ? 3 : 1;
        ++at;
    }
    // Above 255 a sample takes two bytes, which the reading below does not handle.
    if (w <= 0 || h <= 0 || maxval <= 0 || maxval > 255)
        return map;
    map.width = int(w);
    map.height = int(h);
    // The 255 fill is what makes bitmap pixels opaque, as their branch never sets alpha.
    map.rgba.assign(size_t(w * h) * 4, 255);
    // With maxval 15, a sample of 7 becomes 119.
    auto scale = [&](long v) { return uint8_t(v * 255 / maxval); };
    const bool ascii = kind == '1' || kind == '2' || kind == '3';
    size_t bitRow = size_t((w + 7) / 8);
    for (long y = 0; y < h; ++y)
        for (long x = 0; x < w; ++x) {
            uint8_t* p = &map.rgba[size_t(y * w + x) * 4];
            if (kind == '4' || kind == '1') {
                long bit;
                if (kind == '4') {
                    // Bitmap rows are padded to whole bytes: at width 20 a row takes 3, and pixel
                    // (10, 1) is bit 5 of the fifth byte.
                    size_t i = at + size_t(y) * bitRow + size_t(x / 8);
                    bit = i < b.size() ? (b[i] >> (7 - x % 8)) & 1 : 0;
                } else {
                    // Reads one digit, not a number, since the digits may stand unseparated:
                    // "0110" is four pixels.
                    skipSpace();
                    bit = at < b.size() ? b[at++] - '0' : 0;
                }
                p[0] = p[1] = p[2] = bit ? 0 : 255;  // 1 is black
                continue;
            }
            long v[4] = {0, 0, 0, maxval};
            for (long c = 0; c < depth && c < 4; ++c)
                v[c] = ascii ? number() : (at < b.size() ? b[at++] : 0);
            if (depth <= 2) {
                p[0] = p[1] = p[2] = scale(v[0]);
                p[3] = scale(depth == 2 ? v[1] : maxval);
            } else {
                p[0] = scale(v[0]);
                p[1] = scale(v[1]);
                p[2] = scale(v[2]);
                p[3] = scale(depth == 4 ? v[3] : maxval);
            }
        }
    return map;
}

// A netpbm converter's reading of `path` (for example "giftopnm").
inline PortableMap Netpbm(const std::string& tool, const std::string& path) {
    const std::string out = path + ".pnm";
    if (!RunToFile({tool, path}, out))
        return {};
    return ParseMap(ReadBytes(out));
}

// ImageMagick's reading of `path`, with its alpha, after `options`.
inline PortableMap Magick(const std::string& path, const std::vector<std::string>& options = {}) {
    const std::string out = path + ".pam";
    // Rows as shown: a bottom-up TGA is only marked so until it is oriented.
    std::vector<std::string> args = {"/usr/bin/convert", path, "-auto-orient"};
    args.insert(args.end(), options.begin(), options.end());
    // Eight bits keep maxval within what ParseMap accepts; coming after `options`, it has the last
    // word on depth.
    args.push_back("-depth");
    args.push_back("8");
    args.push_back("pam:" + out);
    if (RunTool(args).exitCode != 0)
        return {};
    return ParseMap(ReadBytes(out));
}

}  // namespace independent
