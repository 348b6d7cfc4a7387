/*
 * Picks font files through fontconfig, loads them with FreeType, and measures and draws text into
 * an 8-bit coverage plane. One process-wide Library owns the faces and remembers which face
 * answers a name or a character, while each CFont holds its size, its style and its own cache of
 * rendered glyphs. The public functions that use the Library take its lock first and the code
 * below them relies on that. Create must succeed before measuring or drawing gives anything; until
 * then both do nothing.
 */
#include "platform/Font.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_ADVANCES_H
#include FT_OUTLINE_H
#include FT_TRUETYPE_TABLES_H
#include <fontconfig/fontconfig.h>

#include <cmath>
#include <cstdlib>
#include <map>
#include <mutex>
#include <set>
#include <tuple>
#include <unordered_map>

#include "platform/Path.h"
#include "platform/Text.h"

namespace plat {

// A loaded font file; CFont::Impl points at it, so it is no file-local type.
struct FontFace {
    // Null marks a file that could not be used; OpenFace keeps such an entry so that it need not
    // try the file again.
    FT_Face face = nullptr;
    std::string path;
    // Font units per em. OpenFace refuses zero, since sizes are later divided by it.
    int32_t upem = 0;
    int32_t winAscent = 0;   // cell metrics in font units
    int32_t winDescent = 0;
    // The size last set on the face in 1/64 pixel, zero before the first use. Fonts of different
    // sizes share one face, so Impl::UseSize compares against this.
    FT_F26Dot6 currentSize = 0;
};

namespace {

constexpr int32_t kDefaultHeight = 14;
constexpr int32_t kMaxHeight = 4096;  // keeps glyph bitmaps and sizes sane


// FreeType faces are not safe to share between threads, so every use of the
// library runs under one lock; text rendering is light and rare enough.
class Library {
public:
    // Taken by the callers, not by the methods, which call one another and would deadlock if they
    // locked it again.
    std::mutex lock;

    Library() {
        if (FT_Init_FreeType(&ft_) != 0)
            ft_ = nullptr;
        // A file that does not open leaves nothing pinned, and matching goes through fontconfig as
        // usual.
        if (const char* env = std::getenv("ORBISCA_FONT_FILE"); env && *env && ft_) {
            if (OpenFace(env, 0))
                pinned_ = env;
        }
    }
    // Faces have to go before the FreeType library that made them, and the sorted font sets and
    // the configuration before FcFini.
    ~Library() {
        for (auto& [key, f] : faces_)
            if (f->face)
                FT_Done_Face(f->face);
        faces_.clear();
        DropFallbacks();
        if (ft_)
            FT_Done_FreeType(ft_);
        if (config_)
            FcConfigDestroy(config_);
        if (fcReady_)
            FcFini();
    }

    bool Ready() const { return ft_ != nullptr; }
    const std::string& Pinned() const { return pinned_; }

    bool Pin(const std::string& path) {
        if (path.empty()) {
            pinned_.clear();
            return true;
        }
        // The file is opened before pinned_ changes, so a failed call keeps the earlier pin.
        // matches_ needs no clearing: Match neither reads nor writes it while a file is pinned.
        if (!OpenFace(path, 0))
            return false;
        pinned_ = path;
        return true;
    }

    // Returns the one shared face for a file and index, loading it at first use. The pointer stays
    // valid until the library is destroyed, because entries are never removed before that; fonts,
    // matches_ and the fallback lists rely on it.
    FontFace* OpenFace(const std::string& path, int index) {
        if (!ft_)
            return nullptr;
        auto key = std::make_pair(path, index);
        auto it = faces_.find(key);
        if (it != faces_.end())
            return it->second->face ? it->second.get() : nullptr;  // a failure is remembered too
        auto f = std::make_unique<FontFace>();
        f->path = path;
        if (FT_New_Face(ft_, path.c_str(), index, &f->face) != 0) {
            f->face = nullptr;
            faces_[key] = std::move(f);  // remember the failure
            return nullptr;
        }
        FT_Face face = f->face;
        // Bitmap-only fonts are refused because glyphs are rendered from outlines at any size.
        if (!FT_IS_SCALABLE(face) || face->units_per_EM == 0) {
            FT_Done_Face(face);
            f->face = nullptr;
            faces_[key] = std::move(f);
            return nullptr;
        }
        FT_Select_Charmap(face, FT_ENCODING_UNICODE);
        f->upem = face->units_per_EM;
        const TT_OS2* os2 = static_cast<const TT_OS2*>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2));
        // Version 0xFFFF is FreeType's mark for a missing OS/2 table. The general ascender and
        // descender serve then; the descender is negative below the baseline, so its sign is
        // turned.
        if (os2 && os2->version != 0xFFFF && os2->usWinAscent + os2->usWinDescent > 0) {
            f->winAscent = os2->usWinAscent;
            f->winDescent = os2->usWinDescent;
        } else {
            f->winAscent = face->ascender;
            f->winDescent = -face->descender;
        }
        // Create divides by the sum of the two, so it must end up positive.
        if (f->winAscent + f->winDescent <= 0) {
            f->winAscent = f->upem;
            f->winDescent = 0;
        }
        FontFace* raw = f.get();
        faces_[key] = std::move(f);
        return raw;
    }

    // The font file fontconfig picks for a face name and style.
    FontFace* Match(const std::u16string& name, bool bold, bool italic) {
        // A pinned file answers for any name and style; Create then imitates bold or italic if the
        // file lacks them.
        if (!pinned_.empty())
            return OpenFace(pinned_, 0);
        auto key = std::make_tuple(ToLower(name), bold, italic);
        auto it = matches_.find(key);
        if (it != matches_.end())
            return it->second;
        FontFace* face = nullptr;
        if (EnsureFontconfig()) {
            FcPattern* pat = FcPatternCreate();
            const std::string family = name.empty() ? std::string("sans-serif") : ToUtf8(name);
            FcPatternAddString(pat, FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
            FcPatternAddInteger(pat, FC_WEIGHT, bold ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR);
            FcPatternAddInteger(pat, FC_SLANT, italic ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
            FcPatternAddBool(pat, FC_SCALABLE, FcTrue);
            face = FindByPattern(pat);
            FcPatternDestroy(pat);
        }
        // A null result is remembered as well, so a name without a usable font is searched for
        // only once until Limit clears the map.
        matches_[key] = face;
        return face;
    }

    // A face that has the character, for one the chosen face lacks: the first
    // in fontconfig's order of preference for the face name that has it. The
    // order is sorted once per name; the answer for each character (also "no
    // installed font has it") is remembered.
    FontFace* Fallback(const std::u16string& name, char32_t cp) {
        FallbackList& list = fallbacks_[ToLower(name)];
        // The stored pointer may be null, which is a valid answer: no font was found to have this
        // character.
        if (auto it = list.found.find(cp); it != list.found.end())
            return it->second;
        if (!list.sorted && EnsureFontconfig()) {
            // Set before the sort, so that a sort that yields nothing is not repeated for every
            // character.
            list.sorted = true;
            FcPattern* pat = FcPatternCreate();
            const std::string family = name.empty() ? std::string("sans-serif") : ToUtf8(name);
            FcPatternAddString(pat, FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
            FcPatternAddBool(pat, FC_SCALABLE, FcTrue);
            FcConfigSubstitute(config_, pat, FcMatchPattern);
            FcDefaultSubstitute(pat);
            FcResult result = FcResultNoMatch;
            // The FcTrue asks fontconfig to trim the list, leaving out fonts that add no
            // characters to those ahead of them.
            list.fonts = FcFontSort(config_, pat, FcTrue, nullptr, &result);
            FcPatternDestroy(pat);
        }
        FontFace* face = nullptr;
        for (int i = 0; list.fonts && i < list.fonts->nfont && !face; ++i) {
            FcPattern* font = list.fonts->fonts[i];
            FcCharSet* cs = nullptr;
            FcChar8* file = nullptr;
            int index = 0;
            // The character set is known without opening the file, so fonts that lack the
            // character cost little here.
            if (FcPatternGetCharSet(font, FC_CHARSET, 0, &cs) != FcResultMatch || !FcCharSetHasChar(cs, cp) ||
                FcPatternGetString(font, FC_FILE, 0, &file) != FcResultMatch)
                continue;
            FcPatternGetInteger(font, FC_INDEX, 0, &index);
            face = OpenFace(reinterpret_cast<const char*>(file), index);
            // FreeType has the last word: a font whose listed characters and real character map
            // disagree is passed over, and the search goes on.
            if (face && FT_Get_Char_Index(face->face, cp) == 0)
                face = nullptr;
        }
        // Once the map is full, new characters are still looked up but no longer remembered, which
        // bounds the memory.
        if (list.found.size() < kMaxRemembered)
            list.found.emplace(cp, face);
        return face;
    }

    // Restricts matching to the fonts of one folder, or lifts the limit when the folder is empty.
    // The new configuration is built and checked in full before the old one is dropped, so a
    // failure changes nothing.
    bool Limit(const std::string& folder) {
        if (!EnsureFontconfig())
            return false;
        FcConfig* config = nullptr;
        if (!folder.empty()) {
            config = FcConfigCreate();
            if (!config)
                return false;
            const FcChar8* dir = reinterpret_cast<const FcChar8*>(folder.c_str());
            FcFontSet* fonts = nullptr;
            if (!FcConfigAppFontAddDir(config, dir) || !(fonts = FcConfigGetFonts(config, FcSetApplication)) ||
                fonts->nfont == 0) {
                FcConfigDestroy(config);
                return false;
            }
        }
        if (config_)
            FcConfigDestroy(config_);
        config_ = config;
        // These answers came from the old configuration. The loaded faces stay, as existing fonts
        // still point at them.
        matches_.clear();
        DropFallbacks();
        return true;
    }

    std::vector<std::u16string> Families() {
        std::vector<std::u16string> out;
        if (!pinned_.empty()) {
            FontFace* f = OpenFace(pinned_, 0);
            if (f && f->face->family_name && *f->face->family_name)
                out.push_back(FromUtf8(f->face->family_name));
            return out;
        }
        if (!EnsureFontconfig())
            return out;
        FcPattern* pat = FcPatternCreate();
        // FcFontList fills in only the properties named here, so a property read in the loop below
        // must be in this list.
        FcObjectSet* objects = FcObjectSetBuild(FC_FAMILY, FC_CHARSET, FC_SCALABLE, FC_OUTLINE, nullptr);
        FcFontSet* fonts = pat && objects ? FcFontList(config_, pat, objects) : nullptr;
        std::set<std::u16string> seen;
        for (int i = 0; fonts && i < fonts->nfont; ++i) {
            FcPattern* font = fonts->fonts[i];
            FcBool scalable = FcFalse, outline = FcFalse;
            FcChar8* family = nullptr;
            FcCharSet* cs = nullptr;
            if (FcPatternGetBool(font, FC_SCALABLE, 0, &scalable) != FcResultMatch || !scalable ||
                FcPatternGetBool(font, FC_OUTLINE, 0, &outline) != FcResultMatch || !outline ||
                FcPatternGetString(font, FC_FAMILY, 0, &family) != FcResultMatch ||
                FcPatternGetCharSet(font, FC_CHARSET, 0, &cs) != FcResultMatch)
                continue;
            // Families without a single capital from A to Z are left out, which drops pure symbol
            // fonts.
            bool letters = false;
            for (FcChar32 c = 'A'; c <= 'Z' && !letters; ++c)
                letters = FcCharSetHasChar(cs, c);
            std::u16string name = FromUtf8(reinterpret_cast<const char*>(family));
            if (!letters || name.empty() || name[0] == u'@')
                continue;
            // A family is listed once for each of its styles; the set lets only the first through
            // and out keeps the order found.
            if (seen.insert(name).second)
                out.push_back(std::move(name));
        }
        if (fonts)
            FcFontSetDestroy(fonts);
        if (objects)
            FcObjectSetDestroy(objects);
        if (pat)
            FcPatternDestroy(pat);
        return out;
    }

    bool EnsureFontconfig() {
        // A failed start is not remembered, so the next call tries again.
        if (!fcReady_)
            fcReady_ = FcInit() == FcTrue;
        return fcReady_;
    }

private:
    struct FallbackList {
        bool sorted = false;
        // Owned by this list but held as a raw pointer, so DropFallbacks must free it before the
        // map is cleared.
        FcFontSet* fonts = nullptr;
        std::unordered_map<char32_t, FontFace*> found;
    };
    static constexpr size_t kMaxRemembered = 65536;  // characters per face name

    void DropFallbacks() {
        for (auto& [name, list] : fallbacks_)
            if (list.fonts)
                FcFontSetDestroy(list.fonts);
        fallbacks_.clear();
    }

    FontFace* FindByPattern(FcPattern* pat) {
        // Both substitutions have to run before FcFontMatch: the first applies the configuration's
        // rules, the second fills in what the pattern leaves open.
        FcConfigSubstitute(config_, pat, FcMatchPattern);
        FcDefaultSubstitute(pat);
        FcResult result = FcResultNoMatch;
        // This gives the nearest font, not an exact one, so the result may be of another family or
        // lack the style asked for.
        FcPattern* match = FcFontMatch(config_, pat, &result);
        if (!match)
            return nullptr;
        FontFace* face = nullptr;
        FcChar8* file = nullptr;
        int index = 0;
        if (FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch) {
            FcPatternGetInteger(match, FC_INDEX, 0, &index);
            face = OpenFace(reinterpret_cast<const char*>(file), index);
        }
        FcPatternDestroy(match);
        return face;
    }

    FT_Library ft_ = nullptr;
    bool fcReady_ = false;
    FcConfig* config_ = nullptr;  // a test's folder; null: fontconfig's own configuration
    std::string pinned_;
    std::map<std::pair<std::string, int>, std::unique_ptr<FontFace>> faces_;
    // Points into faces_ and owns nothing.
    std::map<std::tuple<std::u16string, bool, bool>, FontFace*> matches_;
    std::map<std::u16string, FallbackList> fallbacks_;
};

Library& Lib() {
    // Built at first use; the language guarantees that this happens once even when several threads
    // arrive together.
    static Library lib;
    return lib;
}

// Code points of a UTF-16 text; a lone surrogate is U+FFFD.
template <typename F>
void ForEachCodePoint(std::u16string_view text, F&& f) {
    for (size_t i = 0; i < text.size(); ++i) {
        char32_t c = text[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            // Each half carries ten bits: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = 0xFFFD;
        }
        f(c);
    }
}

// Halves go up, also below zero: 2.5 gives 3 and -2.5 gives -2.
int32_t RoundToInt(double v) { return static_cast<int32_t>(std::floor(v + 0.5)); }

}  // namespace

struct CFont::Impl {
    FontFace* face = nullptr;
    double ppem = 0;         // pixels per em
    FT_F26Dot6 size26 = 0;   // the same in 26.6
    bool synthBold = false;
    bool synthItalic = false;

    // A glyph as rendered at this size and style: its coverage, 0..255 per
    // pixel, and where it lies from the pen and the baseline. Faces live as
    // long as the library, so a face and a glyph index name one picture.
    struct Rendered {
        int32_t left = 0, top = 0;
        uint32_t width = 0, rows = 0;
        std::vector<uint8_t> coverage;
    };
    // The key needs no mark for monochrome: Create starts a new Impl whenever the quality is set,
    // so one cache holds one kind of picture.
    std::map<std::pair<const FontFace*, FT_UInt>, Rendered> rendered;
    size_t renderedBytes = 0;
    // Past this the pictures are dropped and rendered again as needed, so
    // that text in many scripts or at poster sizes stays within bounds.
    static constexpr size_t kMaxRenderedBytes = size_t(4) << 20;
    // The reference is good only until the next call, which may empty the cache.
    const Rendered& Render(FontFace* f, FT_UInt glyph, bool mono);

    void UseSize(FontFace* f) const {
        if (f->currentSize != size26) {
            // At 72 dpi a point is a pixel, so size26 is taken as pixels per em.
            FT_Set_Char_Size(f->face, 0, size26, 72, 72);
            f->currentSize = size26;
        }
    }

    // FontFace and glyph of a character (the chosen face's missing glyph when no
    // fallback has it).
    std::pair<FontFace*, FT_UInt> Glyph(const std::u16string& name, char32_t cp) const {
        // Index 0 is the font's missing glyph, so it means that the face lacks the character.
        FT_UInt gi = FT_Get_Char_Index(face->face, cp);
        if (gi == 0) {
            if (FontFace* fb = Lib().Fallback(name, cp)) {
                FT_UInt g2 = FT_Get_Char_Index(fb->face, cp);
                if (g2 != 0)
                    return {fb, g2};
            }
        }
        return {face, gi};
    }

    int32_t Advance(FontFace* f, FT_UInt gi) const {
        UseSize(f);
        FT_Fixed adv = 0;
        // Unhinted, so widths do not depend on the smoothing chosen. GetTextExtent and DrawText
        // both add up these values, which makes the measured width match the distance the pen
        // moves.
        if (FT_Get_Advance(f->face, gi, FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP, &adv) != 0)
            return 0;
        // For 7.5 pixels, 0x78000 + 0x8000 = 0x80000, which gives 8.
        return static_cast<int32_t>((adv + 0x8000) >> 16);  // 16.16 pixels, rounded
    }
};

// Starts fontconfig ahead of time so that the first Create need not wait for it. With a pinned
// file Match does without it, so nothing is done.
void WarmFonts() {
    Library& lib = Lib();
    std::lock_guard<std::mutex> g(lib.lock);
    if (lib.Ready() && lib.Pinned().empty())
        lib.EnsureFontconfig();
}

// Affects later Create calls only; a font that already exists keeps its face.
bool PinFontFile(const std::u16string& path) {
    Library& lib = Lib();
    std::lock_guard<std::mutex> g(lib.lock);
    return lib.Ready() && lib.Pin(ToNativePath(path));
}

bool LimitFontFolder(const std::u16string& folder) {
    Library& lib = Lib();
    std::lock_guard<std::mutex> g(lib.lock);
    return lib.Ready() && lib.Limit(folder.empty() ? std::string() : ToNativePath(folder));
}

std::vector<std::u16string> ListFontFamilies() {
    Library& lib = Lib();
    std::lock_guard<std::mutex> g(lib.lock);
    if (!lib.Ready())
        return {};
    return lib.Families();
}

CFont::CFont() = default;
CFont::~CFont() = default;

bool CFont::Create(int32_t height, int32_t weight, bool italic, bool underline, uint8_t charSet,
                   uint8_t quality, std::u16string_view face) {
    // The old state goes first and the request is stored before anything can fail, so after a
    // failure the font is invalid but still holds what was asked for.
    impl_.reset();
    metrics_ = FontMetrics{};
    height_ = height == 0 ? kDefaultHeight : height;
    weight_ = weight <= 0 ? FW_NORMAL : weight;
    italic_ = italic;
    underline_ = underline;
    charSet_ = charSet;
    quality_ = quality;
    face_ = std::u16string(face);
    if (height_ > kMaxHeight || height_ < -kMaxHeight)
        return false;

    Library& lib = Lib();
    std::lock_guard<std::mutex> g(lib.lock);
    if (!lib.Ready())
        return false;
    const bool bold = weight_ >= FW_BOLD;
    FontFace* f = lib.Match(face_, bold, italic_);
    if (!f)
        return false;
    auto impl = std::make_unique<Impl>();
    impl->face = f;
    const double cellUnits = double(f->winAscent) + double(f->winDescent);
    // A positive height is that of the whole cell, a negative one that of the em. With 1000 units
    // per em, ascent 900 and descent 300, height 20 gives 20 * 1000 / 1200 = 16.67 pixels per em,
    // while -20 gives 20.
    impl->ppem = height_ > 0 ? double(height_) * f->upem / cellUnits : double(-height_);
    impl->size26 = std::max<FT_F26Dot6>(1, static_cast<FT_F26Dot6>(std::lround(impl->ppem * 64.0)));
    // Style is imitated only where the chosen face does not have it. The two flags also apply to
    // glyphs taken from fallback faces.
    impl->synthBold = bold && !(f->face->style_flags & FT_STYLE_FLAG_BOLD);
    impl->synthItalic = italic_ && !(f->face->style_flags & FT_STYLE_FLAG_ITALIC);

    const double scale = impl->ppem / f->upem;
    // Continuing the example, height 20 gives ascent 15, descent 5 and leading 20 - 17 = 3; height
    // -20 gives a cell of 24, ascent 18, descent 6 and leading 4.
    metrics_.height = height_ > 0 ? height_ : RoundToInt(cellUnits * scale);
    // The limit keeps the descent from going below zero, and taking the descent as the remainder
    // makes the two add up to the height exactly.
    metrics_.ascent = std::min(RoundToInt(f->winAscent * scale), metrics_.height);
    metrics_.descent = metrics_.height - metrics_.ascent;
    metrics_.internalLeading = std::max(0, metrics_.height - RoundToInt(impl->ppem));
    impl_ = std::move(impl);
    return true;
}

bool CFont::IsValid() const { return impl_ != nullptr; }

const std::string& CFont::GetFilePath() const {
    // A static string, because the function returns a reference and an invalid font has no path to
    // refer to.
    static const std::string kNone;
    return impl_ ? impl_->face->path : kNone;
}

TextSize CFont::GetTextExtent(std::u16string_view text) const {
    TextSize size;
    if (!impl_)
        return size;
    // The height is set even for empty text.
    size.cy = metrics_.height;
    Library& lib = Lib();
    std::lock_guard<std::mutex> g(lib.lock);
    int64_t width = 0;
    ForEachCodePoint(text, [&](char32_t cp) {
        auto [f, gi] = impl_->Glyph(face_, cp);
        width += impl_->Advance(f, gi);
    });
    // Summed in 64 bits and capped, so that very long text cannot overflow the result.
    size.cx = static_cast<int32_t>(std::min<int64_t>(width, INT32_MAX));
    return size;
}

// Under the library's lock. A glyph that does not load or render is kept as
// an empty picture, as it drew nothing before.
const CFont::Impl::Rendered& CFont::Impl::Render(FontFace* f, FT_UInt glyph, bool mono) {
    const auto key = std::make_pair(static_cast<const FontFace*>(f), glyph);
    if (auto it = rendered.find(key); it != rendered.end())
        return it->second;
    // Checked only before a new picture is added, so the cache can pass the limit by one glyph
    // before it is emptied.
    if (renderedBytes > kMaxRenderedBytes) {
        rendered.clear();
        renderedBytes = 0;
    }
    // The entry exists before loading starts, so the early returns below leave an empty picture
    // that is found next time instead of being tried again.
    Rendered& out = rendered[key];
    const FT_Int32 loadFlags = FT_LOAD_NO_BITMAP | (mono ? FT_LOAD_TARGET_MONO : FT_LOAD_TARGET_LIGHT);
    UseSize(f);
    if (FT_Load_Glyph(f->face, glyph, loadFlags) != 0)
        return out;
    FT_GlyphSlot slot = f->face->glyph;
    if (slot->format == FT_GLYPH_FORMAT_OUTLINE) {
        // The strength is in 1/64 pixel and at least 32, half a pixel. At 16 pixels per em it is
        // 1024 / 24 = 42; the minimum holds up to 12 pixels.
        if (synthBold)
            FT_Outline_Embolden(&slot->outline, std::max<FT_Pos>(32, size26 / 24));
        if (synthItalic) {
            // 0x366A / 0x10000 is about 0.2126, so a point 10 pixels above the baseline moves
            // about 2.1 pixels to the right. This has to happen before FT_Render_Glyph turns the
            // outline into a bitmap.
            FT_Matrix shear{0x10000, 0x0366A, 0, 0x10000};  // about 12 degrees
            FT_Outline_Transform(&slot->outline, &shear);
        }
    }
    if (FT_Render_Glyph(slot, mono ? FT_RENDER_MODE_MONO : FT_RENDER_MODE_NORMAL) != 0)
        return out;
    const FT_Bitmap& bm = slot->bitmap;
    if (bm.pixel_mode != FT_PIXEL_MODE_MONO && bm.pixel_mode != FT_PIXEL_MODE_GRAY)
        return out;
    out.left = slot->bitmap_left;
    out.top = slot->bitmap_top;
    out.width = bm.width;
    out.rows = bm.rows;
    out.coverage.resize(size_t(bm.width) * bm.rows);
    for (unsigned row = 0; row < bm.rows; ++row) {
        // A negative pitch means that rows are stored bottom up: of 3 rows, the top one is then
        // read from the last in memory. The copy in coverage always runs top down without padding.
        const unsigned char* src = bm.pitch >= 0 ? bm.buffer + size_t(row) * size_t(bm.pitch)
                                                 : bm.buffer + size_t(bm.rows - 1 - row) * size_t(-bm.pitch);
        uint8_t* dst = out.coverage.data() + size_t(row) * bm.width;
        // Monochrome rows hold eight pixels per byte, leftmost in the highest bit: column 10 is
        // byte 1, mask 0x20. Set bits become 255, so drawing treats both kinds alike.
        for (unsigned col = 0; col < bm.width; ++col)
            dst[col] = bm.pixel_mode == FT_PIXEL_MODE_MONO ? ((src[col >> 3] & (0x80 >> (col & 7))) ? 255 : 0)
                                                           : src[col];
    }
    renderedBytes += out.coverage.size() + sizeof(Rendered);
    return out;
}

void CFont::DrawText(std::u16string_view text, int32_t x, int32_t y, uint8_t* plane, int32_t width,
                     int32_t height, size_t stride) const {
    if (!impl_ || !plane || width <= 0 || height <= 0 || stride < size_t(width))
        return;
    Library& lib = Lib();
    std::lock_guard<std::mutex> g(lib.lock);
    // y is the top of the cell, not the baseline.
    const int64_t baseline = int64_t(y) + metrics_.ascent;

    // Transparent drawing of white: coverage s over d gives d + s - d*s/255.
    auto blend = [&](int64_t px, int64_t py, unsigned s) {
        if (s == 0 || px < 0 || py < 0 || px >= width || py >= height)
            return;
        uint8_t& d = plane[size_t(py) * stride + size_t(px)];
        // Adding 127 rounds to the nearest value. With d = 100 and s = 128 the gain is (128 * 155
        // + 127) / 255 = 78, giving 178; s = 255 gives exactly 255, so the byte cannot overflow.
        d = static_cast<uint8_t>(d + (s * (255u - d) + 127u) / 255u);
    };

    int64_t pen = x;
    ForEachCodePoint(text, [&](char32_t cp) {
        auto [f, gi] = impl_->Glyph(face_, cp);
        const int32_t advance = impl_->Advance(f, gi);
        // Glyphs wholly beside the plane are not rendered, though the pen still moves past them.
        // The cell height is added as slack on the left for glyphs that reach beyond their
        // advance.
        if (pen < width && pen + advance + metrics_.height >= 0) {
            const Impl::Rendered& glyph = impl_->Render(f, gi, quality_ == NONANTIALIASED_QUALITY);
            const int64_t left = pen + glyph.left;
            const int64_t top = baseline - glyph.top;
            for (uint32_t row = 0; row < glyph.rows; ++row) {
                const int64_t py = top + row;
                if (py < 0 || py >= height)
                    continue;
                const uint8_t* src = glyph.coverage.data() + size_t(row) * glyph.width;
                for (uint32_t col = 0; col < glyph.width; ++col)
                    blend(left + col, py, src[col]);
            }
        }
        pen += advance;
    });

    // Nothing is underlined when the pen did not move, as with empty text.
    if (underline_ && pen > x) {
        const FontFace* f = impl_->face;
        const double scale = impl_->ppem / f->upem;
        const int32_t thick = std::max(1, RoundToInt(f->face->underline_thickness * scale));
        int64_t top = baseline + RoundToInt(-f->face->underline_position * scale) - thick / 2;
        top = std::min<int64_t>(top, int64_t(y) + metrics_.height - thick);  // stays inside the cell
        for (int32_t r = 0; r < thick; ++r)
            for (int64_t px = x; px < pen; ++px)
                blend(px, top + r, 255);
    }
}

}  // namespace plat
