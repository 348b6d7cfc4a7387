// The scheme compiler: turns a text scheme into a .zkscm file at build time.
//
//     schemec <source.txt> <target.zkscm>
//
// One step per line: a step name, then fields as name=value. Numbers fill the
// field of the step's block by name (a list "a,b,c" fills an array field);
// fields not named keep the block's defaults. Curves are given as points
// "x:y,x:y,..." on 0 .. 65535, joined by straight lines: points= (or red=,
// green=, blue= for three curves), hue=, saturation=, brightness= for the
// curves by hue (32768 changes nothing). "#" starts a comment.
// A nested step's path= takes the rest of the line.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

#include "engine/ImageSize.h"
#include "filters/AutomationScheme.h"
#include "filters/ColorBalance.h"
#include "filters/Defog.h"
#include "filters/Descreen.h"
#include "filters/EnhanceDynamic.h"
#include "filters/FilmLook.h"
#include "filters/NoiseReduction.h"
#include "filters/PurpleFringe.h"
#include "filters/Rotate.h"
#include "filters/SchemeFile.h"
#include "filters/Sharpen.h"
#include "filters/SkinClean.h"
#include "filters/Threshold.h"
#include "filters/ToneOperations.h"
#include "filters/ToneTables.h"
#include "platform/Path.h"

namespace {

// Turns each line of a text scheme into the byte record of one filter step and writes the
// collected steps as a scheme file. A table pairs a step's name with its type number, the default
// bytes of its parameter block and the fields that may be set, described by offset, element kind
// and count. main copies the defaults, lets name=value words overwrite them in place, sets curve
// texts aside, and then appends the curves behind the block. The list is saved only after the
// whole source has passed, and it is freed on success and on failure alike.
enum class Kind { U8, I8, U16, I16, I32, F64 };

// Describes one settable member of a block. The offset counts bytes from the start of the block,
// so it is valid only for the block type it was taken from, and the name is what a scheme line
// must write before the equals sign.
struct Field {
    const char* name;
    size_t offset;
    Kind kind;
    size_t count;  // elements of an array field
};

// Classes a member by its element type, with the array extents of any depth stripped. After the
// two named types only size and signedness decide: every four-byte type becomes I32, and what is
// not two or four bytes wide ends as a single byte. A member of another width needs its own branch
// here and in SizeOf.
template <typename T>
constexpr Kind KindOf() {
    using E = std::remove_all_extents_t<T>;
    // Colours are tested before the sizes because they are written as a run of 16-bit values. By
    // its own size a colour would be split into the wrong elements.
    if constexpr (std::is_same_v<E, ToneColour>)
        return Kind::U16;
    else if constexpr (std::is_same_v<E, double>)
        return Kind::F64;
    else if constexpr (sizeof(E) == 4)
        return Kind::I32;
    else if constexpr (sizeof(E) == 2)
        return std::is_signed_v<E> ? Kind::I16 : Kind::U16;
    else
        return std::is_signed_v<E> ? Kind::I8 : Kind::U8;
}
// Serves both as the divisor for a field's element count and as the stride in SetField, so it must
// agree with what KindOf chooses.
constexpr size_t SizeOf(Kind k) {
    return k == Kind::F64 ? 8 : k == Kind::I32 ? 4 : k == Kind::U16 || k == Kind::I16 ? 2 : 1;
}

// Takes the scheme's field name from the member's own spelling, so renaming a struct member also
// changes the text that scheme files must use. The count is the member's bytes over the element
// size: a double gives 8 / 8 = 1, an array of three 32-bit numbers 12 / 4 = 3.
#define FIELD(S, f) \
    Field { #f, offsetof(S, f), KindOf<decltype(S::f)>(), sizeof(S::f) / SizeOf(KindOf<decltype(S::f)>()) }

// Blocks that are a bare value.
struct LinearFlag {
    // A named member lets FIELD describe a block that is just one byte; Sigma and Radius do the
    // same for one double.
    uint8_t linear = 0;
};
struct Sigma {
    double sigma = 1.0;
};
struct Radius {
    double radius = 1.0;
};

// What a step's data hold besides its block.
enum class Extra { None, Curves, HueCurves, SharpenCurve, Path };

// One row of the step table. The name must be unique, because main keeps the last row that
// matches.
struct StepSyntax {
    const char* name;
    int16_t type;
    // Empty for a step without a block; its data then hold only what the extra part adds, or
    // nothing.
    std::vector<uint8_t> defaults;  // the block with its defaults
    std::vector<Field> fields;
    Extra extra = Extra::None;
};

// Copies the raw bytes of a freshly initialised block, so the block type must be trivially
// copyable. The result has the full size of the struct, padding included, which is what keeps the
// FIELD offsets valid.
template <typename Block>
std::vector<uint8_t> Defaults() {
    const Block block{};
    std::vector<uint8_t> bytes(sizeof block);
    std::memcpy(bytes.data(), &block, sizeof block);
    return bytes;
}

// A new step needs a row here, with its fields taken from the same struct as its defaults, since
// SetField writes by offset without checking against the block's size. A member that is not listed
// cannot be set from a scheme and keeps its default.
std::vector<StepSyntax> Steps() {
    return {
        {"film", kStepFilmAdjust, Defaults<FilmAdjustParams>(),
         {FIELD(FilmAdjustParams, exposure), FIELD(FilmAdjustParams, contrast), FIELD(FilmAdjustParams, temperature),
          FIELD(FilmAdjustParams, saturation), FIELD(FilmAdjustParams, grain), FIELD(FilmAdjustParams, clarity)}},
        {"rotate90", kStepRotate90, {}, {}},
        {"rotate270", kStepRotate270, {}, {}},
        {"mirror", kStepMirror, {}, {}},
        {"flip", kStepFlip, {}, {}},
        {"resize", kStepResize, Defaults<ImageSizeParams>(),
         {FIELD(ImageSizeParams, width), FIELD(ImageSizeParams, height), FIELD(ImageSizeParams, method),
          FIELD(ImageSizeParams, sharpness), FIELD(ImageSizeParams, sharpenAmount),
          FIELD(ImageSizeParams, sizeMode), FIELD(ImageSizeParams, grainStrength),
          FIELD(ImageSizeParams, enlargeMode), FIELD(ImageSizeParams, noiseReduction)}},
        {"auto-levels", kStepAutoLevels, Defaults<LinearFlag>(), {FIELD(LinearFlag, linear)}},
        {"auto-contrast", kStepAutoContrast, Defaults<LinearFlag>(), {FIELD(LinearFlag, linear)}},
        {"white-balance", kStepWhiteBalance, {}, {}},
        {"brightness", kStepBrightnessContrast, Defaults<BrightnessContrastParams>(),
         {FIELD(BrightnessContrastParams, brightness), FIELD(BrightnessContrastParams, contrast)}},
        {"mixer", kStepChannelMixer, Defaults<ColorMixerParams>(),
         {FIELD(ColorMixerParams, lumaMode), FIELD(ColorMixerParams, rows)}},
        {"colour-adjust", kStepColourAdjust, Defaults<ColorAdjustParams>(),
         {FIELD(ColorAdjustParams, balanceMode), FIELD(ColorAdjustParams, balanceR), FIELD(ColorAdjustParams, balanceG),
          FIELD(ColorAdjustParams, balanceB), FIELD(ColorAdjustParams, hue), FIELD(ColorAdjustParams, saturation),
          FIELD(ColorAdjustParams, lightness), FIELD(ColorAdjustParams, hueRange), FIELD(ColorAdjustParams, breaks),
          FIELD(ColorAdjustParams, hueOffset)}},
        {"toning", kStepToning, Defaults<ToneMakerParams>(),
         {FIELD(ToneMakerParams, weightR), FIELD(ToneMakerParams, weightG), FIELD(ToneMakerParams, weightB),
          FIELD(ToneMakerParams, desaturation), FIELD(ToneMakerParams, strength), FIELD(ToneMakerParams, shadow),
          FIELD(ToneMakerParams, midtone), FIELD(ToneMakerParams, highlight)}},
        {"curves", kStepCurves, {}, {}, Extra::Curves},
        {"hue-curves", kStepHueCurves, {}, {}, Extra::HueCurves},
        {"threshold", kStepThreshold, Defaults<ThresholdParams>(),
         {FIELD(ThresholdParams, mode), FIELD(ThresholdParams, level), FIELD(ThresholdParams, softness),
          FIELD(ThresholdParams, radius)}},
        {"sharpen", kStepSharpen, Defaults<SharpenParams>(),
         {FIELD(SharpenParams, radius), FIELD(SharpenParams, amount)}, Extra::SharpenCurve},
        {"detail", kStepDetail, Defaults<Radius>(), {FIELD(Radius, radius)}},
        {"blur", kStepGaussBlur, Defaults<Sigma>(), {FIELD(Sigma, sigma)}},
        {"diffusion", kStepDiffusion, Defaults<DiffuseParams>(),
         {FIELD(DiffuseParams, glow), FIELD(DiffuseParams, radius), FIELD(DiffuseParams, amount),
          FIELD(DiffuseParams, white), FIELD(DiffuseParams, black)}},
        {"graduated", kStepGraduated, Defaults<GradientFilterParams>(),
         {FIELD(GradientFilterParams, exposureMode), FIELD(GradientFilterParams, exposure),
          FIELD(GradientFilterParams, startColour), FIELD(GradientFilterParams, endColour),
          FIELD(GradientFilterParams, opacity), FIELD(GradientFilterParams, angle),
          FIELD(GradientFilterParams, rampStart), FIELD(GradientFilterParams, rampEnd)}},
        {"descreen", kStepDescreen, Defaults<DescreenParams>(),
         {FIELD(DescreenParams, range), FIELD(DescreenParams, strength), FIELD(DescreenParams, lumaOnly)}},
        {"fringe", kStepPurpleFringe, Defaults<PurpleFringeParams>(),
         {FIELD(PurpleFringeParams, mode), FIELD(PurpleFringeParams, redScale), FIELD(PurpleFringeParams, blueScale),
          FIELD(PurpleFringeParams, fringe)}},
        {"rotate", kStepRotate, Defaults<RotateParams>(), {FIELD(RotateParams, angle), FIELD(RotateParams, crop)}},
        {"lens", kStepLensDistortion, Defaults<BarrelDistortParams>(),
         {FIELD(BarrelDistortParams, strength), FIELD(BarrelDistortParams, crop)}},
        {"denoise", kStepNoiseReduction, Defaults<NoiseReductionParams>(),
         {FIELD(NoiseReductionParams, strength), FIELD(NoiseReductionParams, chroma),
          FIELD(NoiseReductionParams, skipLuma), FIELD(NoiseReductionParams, mode)}},
        {"defog", kStepDefog, Defaults<DefogParams>(), {FIELD(DefogParams, window), FIELD(DefogParams, strength)}},
        {"dynamic-range", kStepDynamicRange, Defaults<EnhanceDynamicParams>(),
         {FIELD(EnhanceDynamicParams, mode), FIELD(EnhanceDynamicParams, shadows),
          FIELD(EnhanceDynamicParams, highlights)}},
        {"skin", kStepSkinClean, Defaults<SkinCleanParams>(),
         {FIELD(SkinCleanParams, radius), FIELD(SkinCleanParams, strength), FIELD(SkinCleanParams, exposure),
          FIELD(SkinCleanParams, colourShift), FIELD(SkinCleanParams, noiseReduction), FIELD(SkinCleanParams, grain),
          FIELD(SkinCleanParams, skin)}},
        {"nested", kStepNestedScheme, {}, {}, Extra::Path},
    };
}

// A curve's 131 stored values (and two unread bytes) from its points.
bool PutCurve(std::vector<uint8_t>* out, const std::string& text) {
    std::vector<std::pair<double, double>> points;
    std::stringstream list(text);
    std::string item;
    // An empty text yields no items at all, so a curve that the line did not give fails at the
    // count of points below.
    while (std::getline(list, item, ',')) {
        const size_t colon = item.find(':');
        if (colon == std::string::npos)
            return false;
        points.emplace_back(std::atof(item.substr(0, colon).c_str()), std::atof(item.substr(colon + 1).c_str()));
    }
    // The interpolation reads the points k - 1 and k with k starting at 1, so it needs at least
    // two.
    if (points.size() < 2)
        return false;
    for (int i = 0; i < kCurvePoints; ++i) {
        const double x = CurvePointX(i);
        // Finds the segment for x: k stops at the first point that is not left of x, or at the
        // last point. This counts on the points being given with rising x.
        size_t k = 1;
        while (k + 1 < points.size() && points[k].first < x)
            ++k;
        const auto [x0, y0] = points[k - 1];
        const auto [x1, y1] = points[k];
        // The clamp holds the curve level outside its points, and two points with the same x take
        // the second one's y. With "0:0,32768:16384", x = 16384 gives t = 0.5 and y = 8192, while
        // x = 40000 gives t = 1 and y = 16384.
        const double t = x1 > x0 ? std::min(1.0, std::max(0.0, (x - x0) / (x1 - x0))) : 1.0;
        const double y = std::min(65535.0, std::max(0.0, y0 + t * (y1 - y0)));
        // Rounds to the nearest whole value. The largest y, 65535, becomes 65535.5 and is cut back
        // to 65535, so it still fits 16 bits.
        const uint16_t v = uint16_t(y + 0.5);
        // Low byte first: 8192 is 0x2000 and is stored as 00 20.
        out->push_back(uint8_t(v));
        out->push_back(uint8_t(v >> 8));
    }
    out->insert(out->end(), {0, 0});
    return true;
}

// Overwrites the elements of one field in the block's bytes, one per comma-separated item. Fewer
// items than elements leave the rest at their defaults, more are refused. Items before a bad one
// have already been written, so the block must be dropped after a false, as main does.
bool SetField(std::vector<uint8_t>* block, const Field& field, const std::string& text) {
    std::stringstream list(text);
    std::string item;
    size_t i = 0;
    while (std::getline(list, item, ',')) {
        if (i >= field.count)
            return false;
        uint8_t* at = block->data() + field.offset + i * SizeOf(field.kind);
        char* end = nullptr;
        if (field.kind == Kind::F64) {
            const double v = std::strtod(item.c_str(), &end);
            std::memcpy(at, &v, 8);
        } else {
            const long long v = std::strtoll(item.c_str(), &end, 10);
            // Narrowing to 32 bits keeps the two's complement pattern, so one path serves signed
            // and unsigned fields: -1 becomes FF FF in a 16-bit field. A number too large for its
            // field keeps only the low bytes; 300 in a byte field is stored as 44.
            const uint32_t u = uint32_t(v);
            std::memcpy(at, &u, SizeOf(field.kind));  // little-endian: the low bytes
        }
        // The number must use up the whole item, so "12x" is refused. An empty item between two
        // commas passes and is stored as 0.
        if (!end || *end)
            return false;
        ++i;
    }
    // A name with nothing after the equals sign, or without one, gives no items and so counts as a
    // bad field.
    return i > 0;
}

// Which curve of the step a key names; -1 for none.
int CurveIndex(Extra extra, const std::string& key) {
    // "points" and "red" share the first slot, so a one-curve step and the first of three curves
    // are stored the same way. If a line gives both, the later one stands.
    if (extra == Extra::Curves)
        return key == "points" || key == "red" ? 0 : key == "green" ? 1 : key == "blue" ? 2 : -1;
    if (extra == Extra::HueCurves)
        return key == "hue" ? 0 : key == "saturation" ? 1 : key == "brightness" ? 2 : -1;
    if (extra == Extra::SharpenCurve)
        return key == "points" ? 0 : -1;
    return -1;
}

int Fail(const std::string& source, int line, const std::string& why) {
    std::fprintf(stderr, "%s:%d: %s\n", source.c_str(), line, why.c_str());
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: schemec <source.txt> <target.zkscm>\n");
        return 2;
    }
    const std::string source = argv[1];
    std::ifstream in(source);
    if (!in)
        return Fail(source, 0, "cannot read");
    // The syntax pointer below points into this table, so it has to stay unchanged while lines are
    // read.
    const std::vector<StepSyntax> steps = Steps();
    SchemeStepList list;
    std::string text;
    int lineNumber = 0;
    int result = 0;
    while (result == 0 && std::getline(in, text)) {
        ++lineNumber;
        // Cut before any parsing, so a "#" inside a path ends the path as well.
        const size_t hash = text.find('#');
        if (hash != std::string::npos)
            text.resize(hash);
        std::stringstream line(text);
        std::string name;
        if (!(line >> name))
            continue;
        const StepSyntax* syntax = nullptr;
        for (const StepSyntax& s : steps)
            if (name == s.name)
                syntax = &s;
        if (!syntax) {
            result = Fail(source, lineNumber, "unknown step " + name);
            break;
        }
        std::vector<uint8_t> data = syntax->defaults;
        // Curve texts and the mode are only kept here and turned into bytes once the line is read.
        // That way their order on the line does not matter, while their order in the data stays
        // fixed.
        std::string curves[3], mode = "0";
        std::string word;
        while (result == 0 && line >> word) {
            const size_t eq = word.find('=');
            // A word without an equals sign becomes a key with an empty value.
            const std::string key = word.substr(0, eq), value = eq == std::string::npos ? "" : word.substr(eq + 1);
            if (syntax->extra == Extra::Path && key == "path") {
                std::string rest;
                // The word loop has already split the path at its first blank. For "path=my
                // schemes/a.zkscm" the value is "my" and the rest is " schemes/a.zkscm", with its
                // blank kept, so joining them restores the path.
                std::getline(line, rest);
                std::u16string path = plat::FromNativePath(value + rest);
                // Drops the blanks left between the path and a comment at the end of the line.
                while (!path.empty() && path.back() == u' ')
                    path.pop_back();
                // Stores the path as 16-bit units, low byte first, closed by a zero unit.
                for (char16_t c : path)
                    data.insert(data.end(), {uint8_t(c), uint8_t(c >> 8)});
                data.insert(data.end(), {0, 0});
                continue;
            }
            // The curves step has no block, so its mode cannot be a field; it becomes the first
            // data byte after the line is read.
            if (key == "mode" && syntax->extra == Extra::Curves) {
                mode = value;
                continue;
            }
            const int curve = CurveIndex(syntax->extra, key);
            if (curve >= 0) {
                curves[curve] = value;
                continue;
            }
            const Field* field = nullptr;
            for (const Field& f : syntax->fields)
                if (key == f.name)
                    field = &f;
            if (!field || !SetField(&data, *field, value))
                result = Fail(source, lineNumber, "bad field " + word);
        }
        if (result)
            break;
        bool ok = true;
        switch (syntax->extra) {
        case Extra::Curves: {
            const int m = std::atoi(mode.c_str());
            data.push_back(uint8_t(m));
            // Modes 1 to 3 need red, green and blue, modes 0 and 4 one curve, and any other number
            // stores the mode byte alone. Mode 2 with 131 points per curve gives 1 + 3 * 264 = 793
            // bytes.
            const int count = m >= 1 && m <= 3 ? 3 : m == 0 || m == 4 ? 1 : 0;
            for (int c = 0; c < count && ok; ++c)
                ok = PutCurve(&data, curves[c]);
            break;
        }
        case Extra::HueCurves:
            for (int c = 0; c < 3 && ok; ++c)
                ok = PutCurve(&data, curves[c]);
            break;
        case Extra::SharpenCurve:
            // The curve must start directly behind the block. The defaults already have this size,
            // so the call states the layout rather than changing it.
            data.resize(sizeof(SharpenParams));
            ok = PutCurve(&data, curves[0]);
            break;
        case Extra::Path:
            // The data start empty for this step, so they hold something only when path= was
            // given.
            ok = !data.empty();
            break;
        case Extra::None:
            break;
        }
        if (!ok) {
            result = Fail(source, lineNumber, "missing or bad curve or path");
            break;
        }
        SchemeStep* step = MakeSchemeStep(syntax->type, data.data(), uint32_t(data.size()));
        if (!step) {
            result = Fail(source, lineNumber, "out of memory");
            break;
        }
        list.steps.push_back(step);
    }
    // Nothing is written after a failed line, so a faulty source leaves an existing target as it
    // was.
    if (result == 0 && !SaveScheme(&list, plat::FromNativePath(argv[2]).c_str()))
        result = Fail(argv[2], 0, "cannot write");
    // Also reached after an error, to free the steps made from the lines before it.
    FreeSchemeSteps(&list);
    return result;
}
