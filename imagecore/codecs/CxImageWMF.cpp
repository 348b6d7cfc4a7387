#include "imagecore/codecs/CxImageWMF.h"
#include "imagecore/codecs/CxFile.h"

const char kCxErrorWmfNoRenderer[] = "Can't draw WMF: no metafile renderer on this system";

namespace {

constexpr uint32_t kPlaceableKey = 0x9AC6CDD7;
constexpr uint32_t kEmfSignature = 0x464D4520;  // " EMF"
constexpr int32_t kScreenDpi = 96;

int32_t GetLE16Signed(const uint8_t* p) { return int16_t(GetLE16(p)); }

}  // namespace

bool CxImageWMF::Decode(CxFile* file) {
    if (!file) {
        SetError("Null stream");
        return false;
    }
    const int32_t start = file->Tell();
    const int32_t streamSize = file->Size();
    int64_t width = 0, height = 0;

    uint8_t placeable[22];
    if (start >= 0 && file->Read(placeable, sizeof placeable, 1) == 1 && GetLE32(placeable) == kPlaceableKey) {
        uint16_t check = 0;
        for (int i = 0; i < 10; ++i)
            check ^= GetLE16(placeable + 2 * i);
        const int32_t unitsPerInch = GetLE16(placeable + 14);
        uint8_t meta[18];
        if (check != GetLE16(placeable + 20) || unitsPerInch < 1 || unitsPerInch > 2540 ||
            file->Read(meta, sizeof meta, 1) != 1 || (GetLE16(meta) != 1 && GetLE16(meta) != 2) ||
            uint64_t(GetLE32(meta + 6)) * 2 > uint64_t(streamSize < 0 ? 0 : streamSize)) {
            SetError("corrupted WMF");
            return false;
        }
        int64_t boxWidth = GetLE16Signed(placeable + 10) - GetLE16Signed(placeable + 6);
        int64_t boxHeight = GetLE16Signed(placeable + 12) - GetLE16Signed(placeable + 8);
        width = boxWidth * kScreenDpi / unitsPerInch;
        height = boxHeight * kScreenDpi / unitsPerInch;
    } else {
        // An enhanced metafile: its header record comes first.
        uint8_t emf[88];
        if (start < 0 || !file->Seek(start, 0) || file->Read(emf, sizeof emf, 1) != 1 || GetLE32(emf) != 1 ||
            GetLE32(emf + 4) < sizeof emf || GetLE32(emf + 40) != kEmfSignature) {
            SetError("corrupted WMF");
            return false;
        }
        width = int64_t(int32_t(GetLE32(emf + 16))) - int32_t(GetLE32(emf + 8));
        height = int64_t(int32_t(GetLE32(emf + 20))) - int32_t(GetLE32(emf + 12));
    }
    if (info.escape) {
        SetError("Cancelled");
        return false;
    }
    if (width <= 0 || height <= 0) {
        SetError("empty WMF");
        return false;
    }
    SetError(kCxErrorWmfNoRenderer);
    return false;
}

bool CxImageWMF::Encode(CxFile*) {
    SetError("Save WMF not supported");
    return false;
}
