// A PNG's chunks as the metadata reader and the rewrite walk them: the head
// read for either use within a bound, its XMP chunks and the texts the
// metadata library would refuse set apart or inflated within a bound, the
// packets inflated within a bound, and the chunks put back after IHDR. The
// bytes are also read as the start of a long sparse file, whose length
// fields claim what its length allows: the head must stay within its bound.
// Under a bound of a few chunks, a head holds no more of them. The head and
// the list of chunks walk one structure: a head is read only of chunks the
// list walks to IEND, a reading is refused as damaged only where the list
// fails, and the chunks a head lists are the list's.
#include "imagecore/metadata/PngChunks.h"

#include "FuzzBounds.h"

#include "platform/ByteOrder.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Small enough that a fuzzed packet reaches it.
constexpr size_t kPacketBound = size_t(1) << 20;
// A bound a small input comes near (the head-at-bound seed).
constexpr size_t kSmallBound = 4096;
constexpr size_t kFewChunks = 4;

// The chunks of a run of whole chunks, the picture data and IEND aside.
size_t PngChunksFuzzHeld(const std::vector<uint8_t>& run) {
    size_t held = 0;
    for (size_t at = 0; run.size() - at >= 12;) {
        const uint32_t type = plat::GetBE32(run.data() + at + 4);
        held += type != PngChunkType("IDAT") && type != PngChunkType("IEND") ? 1 : 0;
        at += plat::GetBE32(run.data() + at) + size_t(12);
    }
    return held;
}

// Whether the head's chunks are among `listed`, in its order, IEND last.
bool PngChunksFuzzListed(const std::vector<PngChunk>& held, const std::vector<PngChunk>& listed) {
    auto it = listed.begin();
    for (const PngChunk& chunk : held) {
        it = std::find_if(it, listed.end(), [&](const PngChunk& c) {
            return c.offset == chunk.offset && c.size == chunk.size && c.type == chunk.type;
        });
        if (it == listed.end())
            return false;
    }
    return !held.empty() && held.back().type == PngChunkType("IEND");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<PngChunk> chunks;
    const bool listed = ListPngChunks(data, size, chunks);
    const PngReadAt read = [&](uint64_t offset, size_t count, uint8_t* out) {
        if (offset > size || count > size - offset)
            std::abort();  // the walk asked for bytes past the file it was told of
        std::copy_n(data + offset, count, out);
        return true;
    };
    const PngReadAt sparse = fuzz::SparseRead(data, size);
    for (PngHeadUse use : {PngHeadUse::kRead, PngHeadUse::kRewrite}) {
        PngHead few;
        if (ReadPngHead(read, size, size, kPacketBound, use, few, kFewChunks) &&
            PngChunksFuzzHeld(std::vector<uint8_t>(few.bytes.begin() + 8, few.bytes.end())) +
                    PngChunksFuzzHeld(few.xmpChunks) + PngChunksFuzzHeld(few.keptChunks) >
                kFewChunks)
            std::abort();
        PngHead head;
        if (ReadPngHead(sparse, fuzz::kSparseLength, fuzz::kRewriteBound, kPacketBound, use, head) &&
            head.bytes.size() + head.xmpChunks.size() + head.keptChunks.size() > fuzz::kRewriteBound)
            std::abort();
        for (size_t bound : {size, size / 2, kSmallBound}) {
            PngHead head;
            if (!ReadPngHead(read, size, bound, kPacketBound, use, head)) {
                if (head.fault == PngHeadFault::kDamaged && listed && use == PngHeadUse::kRead)
                    std::abort();  // refused as damaged what the list walks
                continue;
            }
            if (!listed || !PngChunksFuzzListed(head.chunks, chunks))
                std::abort();  // a head of what the list does not walk
            if (head.bytes.size() + head.xmpChunks.size() + head.keptChunks.size() > bound ||
                (use == PngHeadUse::kRead && !head.keptChunks.empty()) ||
                std::memcmp(head.bytes.data(), kPngSignature, sizeof kPngSignature) != 0)
                std::abort();
            // The chunks set apart are whole chunks, the XMP chunks each of an XMP packet.
            for (size_t at = 0; at < head.keptChunks.size();) {
                if (head.keptChunks.size() - at < 12 ||
                    plat::GetBE32(head.keptChunks.data() + at) > head.keptChunks.size() - at - 12)
                    std::abort();
                at += plat::GetBE32(head.keptChunks.data() + at) + size_t(12);
            }
            for (size_t at = 0; at < head.xmpChunks.size();) {
                if (head.xmpChunks.size() - at < 12)
                    std::abort();
                const size_t length = plat::GetBE32(head.xmpChunks.data() + at);
                if (length > head.xmpChunks.size() - at - 12 || !IsPngXmpData(head.xmpChunks.data() + at + 8, length))
                    std::abort();
                std::string packet;
                if (ReadPngXmpPacket(head.xmpChunks.data() + at + 8, length, kPacketBound, packet) == PngXmpRead::kPacket &&
                    packet.size() > kPacketBound)
                    std::abort();
                at += length + 12;
            }
            if (use != PngHeadUse::kRewrite)
                continue;
            // A rewrite's head is whole chunks to IEND, the IDAT run one empty IDAT.
            std::vector<PngChunk> kept;
            if (!ListPngChunks(head.bytes.data(), head.bytes.size(), kept) ||
                std::count_if(kept.begin(), kept.end(), [](const PngChunk& c) { return c.type == PngChunkType("IDAT"); }) !=
                    (head.dataAt ? 1 : 0))
                std::abort();
            std::vector<uint8_t> placed = head.bytes;
            if (!InsertPngChunks(placed, head.xmpChunks) || !InsertPngChunks(placed, head.keptChunks) ||
                placed.size() != head.bytes.size() + head.xmpChunks.size() + head.keptChunks.size() ||
                !ListPngChunks(placed.data(), placed.size(), kept))
                std::abort();
        }
    }
    return 0;
}
