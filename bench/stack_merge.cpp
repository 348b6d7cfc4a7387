// The album's stack merge from the chosen files to the merged picture, by
// phase, on eight photo-like 12-megapixel JPEGs (small shifts and a 0.1 degree
// turn between them): the thumbnails and their checks; the alignment of each
// photo onto the reference; the averaging with its loads (and alone, on
// pictures already decoded); the conversion to the working space. Beside it,
// ImageMagick's mean of the same files (-evaluate-sequence mean). Then the
// stereo dialog's MPO write of a 12-megapixel pair, flushed to disk, beside
// the two JPEG encodings of its regions alone.
//
// Goals on 8 cores: averaging with loads no slower than ImageMagick's mean;
// the averaging alone within 400 ms; the MPO write within 600 ms.
//
//   bench_stack_merge [--no-magick]
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "album/PhotoMerge.h"
#include "bench/BenchSupport.h"
#include "bench/PhotoPicture.h"
#include "engine/AlgorithmThread.h"
#include "enlarger/Merge3DDlg.h"
#include "filters/ExposureAlign.h"
#include "imagecore/ImageFile.h"
#include "platform/Text.h"

namespace {

constexpr uint32_t kW = 4000, kH = 3000;
constexpr int kPhotos = 8;
// On Linux /dev/shm is held in memory, so the timed loads mostly measure decoding and not the
// disk. The stereo pair is written under kDiskDir instead.
const char* kDir = "/dev/shm/orbisca-stack-bench";
const char* kDiskDir = "/tmp/orbisca-stack-bench";

// Seconds on a clock that never steps back; its starting point is arbitrary, so only the
// difference of two readings means anything.
double Now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

std::string PhotoPath(int i) { return std::string(kDir) + "/photo" + std::to_string(i) + ".jpg"; }

// The scene seen from a camera moved by (dx, dy) and turned by `degrees`.
bool MakeShot(const Bitmap32& scene, Bitmap32* shot, double dx, double dy, double degrees) {
    if (!shot->Create(kW, kH))
        return false;
    const double a = degrees * 3.14159265358979 / 180, c = std::cos(a), s = std::sin(a);
    // The turn is about the middle of the shot, and ox, oy centre the shot in the larger scene: a
    // scene 4100 wide gives ox = 50.
    const double cx = kW / 2.0, cy = kH / 2.0, ox = (scene.width - kW) / 2.0, oy = (scene.height - kH) / 2.0;
    for (uint32_t y = 0; y < kH; ++y) {
        uint8_t* p = shot->pixels + size_t(y) * kW * 4;
        for (uint32_t x = 0; x < kW; ++x, p += 4) {
            // With no turn and a shift of (3, -2), the shot's pixel (0, 0) comes from (53, 48) in
            // the scene.
            const double sx = c * (x - cx) - s * (y - cy) + cx + ox + dx;
            const double sy = s * (x - cx) + c * (y - cy) + cy + oy + dy;
            // Cutting to whole numbers picks one scene pixel without blending. No bounds are
            // tested, so the scene's margin must cover shift and turn together: 0.1 degree moves a
            // corner by about 2.6 pixels across and 3.5 down, which with shifts of up to 5 stays
            // well inside 50.
            const int ix = int(sx), iy = int(sy);
            const uint8_t* q = scene.pixels + (size_t(iy) * scene.width + ix) * 4;
            std::memcpy(p, q, 4);
        }
    }
    return true;
}

bool MakePhotos() {
    bench::RunProgram({"/bin/mkdir", "-p", kDir, kDiskDir});
    Bitmap32 scene;
    if (!bench::MakePhoto(&scene, kW + 100, kH + 100) || !bench::AddRandomTexture(&scene))
        return false;
    // Each row is dx, dy in pixels and the turn in degrees. Photo 4, the reference in main, has
    // neither shift nor turn, so the other rows are also the offsets from it.
    const double shifts[kPhotos][3] = {{0, 0, 0},  {3, -2, 0.1}, {-4, 1, -0.1}, {2, 3, 0},
                                       {0, 0, 0},  {-3, -3, 0.1}, {5, 0, 0},     {-1, 4, -0.1}};
    for (int i = 0; i < kPhotos; ++i) {
        // A photo left by an earlier run is used again. After a change to the shifts, the size or
        // MakeShot, the files in kDir must be deleted or the old pictures are still measured.
        if (access(PhotoPath(i).c_str(), R_OK) == 0)
            continue;
        OwnedBitmap32 shot;
        if (!MakeShot(scene, &shot, shifts[i][0], shifts[i][1], shifts[i][2]) ||
            !shot.SaveFile(plat::FromUtf8(PhotoPath(i)).c_str(), false))
            return false;
    }
    ReleasePixels(&scene);
    return true;
}

const char* Verdict(bool met) { return met ? "met" : "MISSED"; }

}  // namespace

int main(int argc, char** argv) {
    bench::UseBuildFolderData();
    const bool magick = !(argc > 1 && std::strcmp(argv[1], "--no-magick") == 0);
    theAlgorithmThread.CreateThread();
    if (!MakePhotos()) {
        std::fprintf(stderr, "cannot write the photos to %s\n", kDir);
        return 1;
    }
    std::vector<std::u16string> paths;
    for (int i = 0; i < kPhotos; ++i)
        paths.push_back(plat::FromUtf8(PhotoPath(i)));
    std::printf("%d photos %ux%u JPEG in %s\n\n", kPhotos, kW, kH, kDir);

    // Thumbnails and checks.
    double t0 = Now();
    ThumbnailContext context;
    OwnedBitmap32 first, thumb;
    int similar = 0;
    for (int i = 0; i < kPhotos; ++i) {
        if (!LoadThumbnail(&context, paths[size_t(i)].c_str(), 100, i == 0 ? &first : &thumb, false))
            return 1;
        // Photo 0 counts as similar without a comparison. The width is tested first, so a
        // thumbnail of another width is never compared. The count is only reported: a photo that
        // fails is still aligned and averaged.
        similar += i == 0 || (thumb.width == first.width && CompareExposurePair(&first, &thumb, 0));
    }
    const double thumbs = Now() - t0;

    // Alignment of each photo onto the reference, one shake map for all.
    const int reference = kPhotos / 2;
    OwnedBitmap32 ref, picture;
    if (!LoadImageFile(paths[reference].c_str(), &ref))
        return 1;
    CShakeMap shake;
    ShakeMapParams block;
    block.dialogSettings[0] = 1;
    block.dialogSettings[1] = 2;
    block.dialogSettings[2] = 1;
    // Indexed by photo. The reference is skipped below, so its record keeps its initial state when
    // it goes into the average.
    std::vector<MergeSourceRecord> records(kPhotos);
    std::vector<double> alignSeconds(kPhotos, 0);
    for (int i = 0; i < kPhotos; ++i) {
        if (i == reference)
            continue;
        // The time of each alignment includes decoding that photo, but not the reference, which
        // was loaded once before the loop.
        t0 = Now();
        if (!LoadImageFile(paths[size_t(i)].c_str(), &picture))
            return 1;
        block.reference = &ref;
        block.picture = &picture;
        // The shake map is shared by all photos, so the result of the one before is reset before
        // each run.
        ResetMergeSource(&shake.m_result);
        shake.m_pParams = &block;
        // A failed alignment is reported but does not stop the bench; whatever the result holds is
        // still recorded and used.
        if (!shake.Run())
            std::printf("photo %d: alignment failed\n", i);
        records[size_t(i)] = shake.m_result;
        alignSeconds[size_t(i)] = Now() - t0;
    }
    ReleasePixels(&ref);

    // Averaging with its loads.
    t0 = Now();
    CStackAccumulator stack;
    // Each file is decoded into the same picture, so one photo at a time is held here. Add reports
    // success as 0, the opposite of the loader.
    for (int i = 0; i < kPhotos; ++i)
        if (!LoadImageFile(paths[size_t(i)].c_str(), &picture) || stack.Add(picture, records[size_t(i)]) != 0)
            return 1;
    const double averaging = Now() - t0;
    ReleasePixels(&picture);
    t0 = Now();
    OwnedBitmap64 merged;
    if (!stack.Finish(&merged))
        return 1;
    const double conversion = Now() - t0;

    // The averaging alone, on decoded pictures.
    std::vector<OwnedBitmap32> decoded(kPhotos);
    // All eight stay in memory, about 384 MB at 4 bytes a pixel. The first two are needed again
    // for the stereo pair.
    for (int i = 0; i < kPhotos; ++i)
        if (!LoadImageFile(paths[size_t(i)].c_str(), &decoded[size_t(i)]))
            return 1;
    const double pass = bench::BestSeconds([&] {
        // A fresh accumulator for each run keeps earlier sums out; Finish is not called, so the
        // conversion is not in this time.
        CStackAccumulator again;
        for (int i = 0; i < kPhotos; ++i)
            if (again.Add(decoded[size_t(i)], records[size_t(i)]) != 0)
                return false;
        return true;
    }, 3);

    // A negative value means no result: the table then says "skipped" and the goal against
    // ImageMagick is left out.
    double im = -1;
    if (magick) {
        std::vector<std::string> args = {access("/usr/bin/convert-im6.q16", X_OK) == 0 ? "/usr/bin/convert-im6.q16"
                                                                                       : "convert"};
        for (int i = 0; i < kPhotos; ++i)
            args.push_back(PhotoPath(i));
        // The null: output discards the mean, so no time goes into encoding or writing it.
        for (const char* a : {"-evaluate-sequence", "mean", "null:"})
            args.push_back(a);
        im = bench::BestSeconds([&] { return bench::RunProgram(args); }, 2);
    }

    std::printf("%-40s %10s\n", "phase", "seconds");
    std::printf("%-40s %10.3f   (%d of %d similar)\n", "thumbnails and checks", thumbs, similar, kPhotos);
    for (int i = 0; i < kPhotos; ++i)
        if (i != reference)
            std::printf("  alignment of photo %d%-19s %10.3f   shift (%.2f, %.2f)\n", i, "", alignSeconds[size_t(i)],
                        records[size_t(i)].tx, records[size_t(i)].ty);
    std::printf("%-40s %10.3f\n", "averaging with its loads", averaging);
    std::printf("%-40s %10.3f\n", "conversion to the working space", conversion);
    std::printf("%-40s %10.3f\n", "averaging alone (pictures decoded)", pass);
    if (im >= 0)
        std::printf("%-40s %10.3f\n", "ImageMagick -evaluate-sequence mean", im);
    else
        std::printf("%-40s %10s\n", "ImageMagick -evaluate-sequence mean", "skipped");

    // The stereo writer: a 12-megapixel pair, the regions of offset (6, -4).
    C3DMergeDlg stereo;
    // The dialog only borrows these pictures, so decoded must stay alive and unchanged until the
    // last write.
    stereo.m_pLeft = &decoded[0];
    stereo.m_pRight = &decoded[1];
    stereo.m_nDx = 6;
    stereo.m_nDy = -4;
    stereo.m_previewArea = plat::Rect{0, 0, 500, 300};
    stereo.BuildPreview();
    const std::u16string mpo = plat::FromUtf8(std::string(kDiskDir) + "/pair.mpo");
    const double write = bench::BestSeconds([&] { return stereo.WriteMpo(mpo.c_str()); }, 3);
    // The same offset as m_nDx and m_nDy, and it must change with them. A left region of 0 to 3994
    // across and 4 to 3000 down would pair with 6 to 4000 and 0 to 2996.
    const plat::Rect rightRegion{stereo.m_shown.left + 6, stereo.m_shown.top - 4, stereo.m_shown.right + 6,
                                 stereo.m_shown.bottom - 4};
    const double encodes = bench::BestSeconds([&] {
        int32_t a = 0, b = 0;
        uint8_t* left = EncodeJpegRegion(&decoded[0], stereo.m_shown, &a);
        uint8_t* right = EncodeJpegRegion(&decoded[1], rightRegion, &b);
        const bool ok = left && right;
        // Both buffers belong to the caller. Freeing null does nothing, so this also holds when
        // one encoding fails.
        std::free(left);
        std::free(right);
        return ok;
    }, 3);
    std::printf("%-40s %10.3f\n", "WriteMpo of a 12-megapixel pair", write);
    std::printf("%-40s %10.3f\n", "  its two region encodings, one by one", encodes);

    std::printf("\ngoals (8 cores):\n");
    if (im >= 0)
        std::printf("  averaging with loads <= ImageMagick mean: %.3f vs %.3f s, %s\n", averaging, im,
                    Verdict(averaging <= im));
    std::printf("  averaging alone <= 0.400 s: %.3f s, %s\n", pass, Verdict(pass <= 0.4));
    // A negative time would pass the upper limit, so it is ruled out first.
    std::printf("  WriteMpo <= 0.600 s: %.3f s, %s\n", write, Verdict(write >= 0 && write <= 0.6));
    theAlgorithmThread.Shutdown();
    // Missed goals only show in the printed text; the exit code is still 0.
    return 0;
}
