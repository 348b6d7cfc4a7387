// Content-aware scaling by seam carving. The analysis works on a
// half-resolution grey picture and numbers every position by the seam that
// removes it (one map for column seams, one for row seams); carving then drops
// the positions of the first seams at full resolution, each removed run
// averaged into its neighbours. Runs wholly on the algorithm thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "engine/Algorithm.h"
#include "imagecore/PixelRecords.h"

struct ContentAwareScaleParams {
    uint16_t size = 32;
    uint16_t reserved = 0;
    int32_t width = 0;             // wanted width, at most the source's
    int32_t height = 0;            // wanted height, at most the source's
    int32_t analysis = 0;          // non-zero: only build (and keep) the seam maps
    const Plane8* mask = nullptr;  // optional, full resolution: 255 where seams must not pass
    uint8_t unused[8] = {};
};
static_assert(sizeof(void*) == 8, "the block holds a 64-bit pointer");
static_assert(sizeof(ContentAwareScaleParams) == 32);
static_assert(offsetof(ContentAwareScaleParams, mask) == 16);

class CContentAwareScale : public CAlgorithm {
public:
    CContentAwareScale() = default;
    ~CContentAwareScale() override = default;

    // 1 on success; 0 when the block asks what carving cannot give (a target
    // above the source, a source under 4 pixels a side or with halves beyond
    // 16 bits), when building or carving fails, or when the map the carve
    // needs is missing (a cancelled analysis).
    int32_t Run() override;
    void FreeSeamMaps();
    // Both maps for the source: 1, also when a cancel ends it before the
    // seam passes (the maps then missing); 0 on failure or a cancel inside a pass.
    int32_t BuildSeamMaps();
    // The target from the source and the maps; 0 on allocation failure.
    int32_t Carve();

    ContentAwareScaleParams m_params;
    std::unique_ptr<uint16_t[]> m_columnSeams;  // W2 x H2: number of the column seam removing each position
    std::unique_ptr<uint16_t[]> m_rowSeams;     // W2 x H2: the same for row seams
    OwnedPlane8 m_grey;    // W2 x H2
    OwnedPlane8 m_energy;  // W2 x H2
    uint16_t m_nCurWidth = 0;
    uint16_t m_nCurHeight = 0;

private:
    // One pass of seams over a grey and an energy plane of w x h (row stride
    // w), numbering them into `map`; transposed planes give the row seams.
    // Progress runs toward `progressEnd` by 45. 0 on failure or cancel.
    int32_t RemoveSeams(uint8_t* grey, uint8_t* energy, uint16_t* map, uint32_t w, uint32_t h, uint32_t keep,
                        int32_t progressEnd, uint16_t* current);

    uint32_t m_mapWidth = 0;  // the halves the maps were built for
    uint32_t m_mapHeight = 0;
};
