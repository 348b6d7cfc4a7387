// The C runtime's linear congruential generator (x 214013 + 2531011, 15-bit
// output), kept in our own hands: loading models or anything else that calls
// rand() must not change a grain pattern, and each thread keeps its own state
// as the runtime does.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

class GrainRandom {
public:
    GrainRandom() = default;
    explicit GrainRandom(uint32_t seed) : state_(seed) {}

    void Seed(uint32_t seed) { state_ = seed; }
    uint32_t State() const { return state_; }
    static constexpr uint32_t kA = 214013u, kC = 2531011u;
    int32_t Next() {
        state_ = state_ * kA + kC;
        return int32_t((state_ >> 16) & 0x7FFF);
    }
    // Jumps ahead as if Next had been called `steps` times.
    void Skip(uint64_t steps) { Leap(LeapOf(steps)); }

    // A jump of a fixed number of draws, worked out once: streams that take
    // turns with the draws of one sequence leap over each other's.
    struct Jump {
        uint32_t mul, add;
    };
    static Jump LeapOf(uint64_t steps) {
        uint32_t mul = 1, add = 0, a = kA, c = kC;
        for (; steps; steps >>= 1) {
            if (steps & 1) {
                mul *= a;
                add = add * a + c;
            }
            c = c * (a + 1);
            a = a * a;
        }
        return {mul, add};
    }
    void Leap(const Jump& j) { state_ = state_ * j.mul + j.add; }

private:
    uint32_t state_ = 1;  // where the runtime starts unseeded
};

// The calling thread's generator, shared by every filter that draws on it.
inline GrainRandom& ThreadRandom() {
    thread_local GrainRandom random;
    return random;
}

// Tests fix the per-strip grain seed here; -1 takes it from the clock.
inline std::atomic<int32_t>& GrainSeedOverride() {
    static std::atomic<int32_t> seed{-1};
    return seed;
}

// Taken while the program starts up.
inline const std::chrono::steady_clock::time_point kGrainClockStart = std::chrono::steady_clock::now();

// Milliseconds since the process started (monotonic) modulo 97, unless a
// test fixed the seed.
inline uint32_t GrainSeed() {
    const int32_t fixed = GrainSeedOverride().load();
    if (fixed >= 0)
        return uint32_t(fixed);
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - kGrainClockStart);
    return uint32_t(uint64_t(ms.count()) % 97);
}
