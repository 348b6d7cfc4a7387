// The micro-kernels of ConvKernelsX86.cpp, written once over the vector
// operations of one instruction set: the file includes this twice, inside a
// namespace and a target region of its own, with `Vec` (the register type
// V, its lanes kLanes and its operations) declared before. Not a header for
// anyone else. Nothing here calls a library function.
//
// Every product is a separate multiply and add, every sum in the reference's
// order: the results are bit-identical to the reference kernel's.

// The tail of a window (1 to 4 taps past the groups of four) onto the sum
// s of pixel `in`, then bias and activation, stored for nodes from
// node0: `wt` is the tail's first row of 16 weights of those nodes.
inline void FinishPixel(const NNConvRows& a, typename Vec::V s, const float* in, const int64_t* off, int32_t left,
                        const float* wt, int32_t node0, float* out) {
    typename Vec::V four = Vec::Zero();
    for (int32_t i = 0; i < left; ++i) {
        const typename Vec::V q = Vec::Mul(Vec::Set1(in + off[i]), Vec::Load(wt + i * 16));
        if (left < 4)
            s = Vec::Add(s, q);
        else
            four = i == 0 ? q : Vec::Add(four, q);
    }
    if (left == 4)
        s = Vec::Add(s, four);
    if (a.activation != kNNActRaw)
        s = Vec::Add(s, Vec::Load(a.bias + node0));
    if (a.activation == kNNActRelu)
        s = Vec::Relu(s);
    else if (a.activation == kNNActSlope)
        s = Vec::Slope(s, Vec::Load(a.slope + node0));
    Vec::Store(out + node0, s, a.nodes - node0);
}

// Every register of a block of sums to zero.
template <int A, int B>
inline void ClearSums(typename Vec::V (&acc)[A][B]) {
#pragma GCC unroll 16
    for (int i = 0; i < A; ++i)
#pragma GCC unroll 4
        for (int j = 0; j < B; ++j)
            acc[i][j] = Vec::Zero();
}

// N registers from N * kLanes consecutive floats.
template <int N>
inline void LoadRegisters(typename Vec::V (&r)[N], const float* p) {
#pragma GCC unroll 4
    for (int i = 0; i < N; ++i)
        r[i] = Vec::Load(p + i * Vec::kLanes);
}

// Broadcast kernel: P pixels, NV registers of nodes from node0 (a multiple
// of kLanes), each (pixel, register) with the reference's four partial sums.
template <int P, int NV, int FC>
void MulAdd(const NNConvRows& a, const float* in, int32_t node0, float* out) {
    using V = typename Vec::V;
    const int32_t C = FC ? FC : a.channels;
    const int32_t taps = a.rows * a.cols * C;
    const int32_t groups = NNTapGroups(taps);
    // Blocks of 16 nodes, each tap a row of 16 weights.
    const float* w[NV];
    for (int v = 0; v < NV; ++v) {
        const int32_t n = node0 + v * Vec::kLanes;
        w[v] = a.packed + int64_t(n / 16) * taps * 16 + n % 16;
    }
    const int64_t* off = a.tapOffsets;
    V acc[4][P][NV];
#pragma GCC unroll 4
    for (int j = 0; j < 4; ++j)
#pragma GCC unroll 16
        for (int p = 0; p < P; ++p)
#pragma GCC unroll 2
            for (int v = 0; v < NV; ++v)
                acc[j][p][v] = Vec::Zero();
    for (int32_t g = 0; g < groups; ++g, off += 4) {
#pragma GCC unroll 4
        for (int j = 0; j < 4; ++j) {
            const float* x = kWholeGroups<FC> ? in + off[0] + j : in + off[j];
            V wv[NV];
#pragma GCC unroll 2
            for (int v = 0; v < NV; ++v)
                wv[v] = Vec::Load(w[v] + int64_t(g) * 64 + j * 16);
#pragma GCC unroll 16
            for (int p = 0; p < P; ++p) {
                const V b = Vec::Set1(x + p * C);
#pragma GCC unroll 2
                for (int v = 0; v < NV; ++v)
                    acc[j][p][v] = Vec::Add(acc[j][p][v], Vec::Mul(b, wv[v]));
            }
        }
    }
    const int32_t left = taps - 4 * groups;
#pragma GCC unroll 2
    for (int v = 0; v < NV; ++v) {
        const int32_t n = node0 + v * Vec::kLanes;
        if (n >= a.nodes)
            break;
#pragma GCC unroll 16
        for (int p = 0; p < P; ++p) {
            const V s = Vec::Add(Vec::Add(acc[0][p][v], acc[1][p][v]), Vec::Add(acc[2][p][v], acc[3][p][v]));
            FinishPixel(a, s, in + p * C, off, left, w[v] + int64_t(groups) * 64, n, out + int64_t(p) * a.nodes);
        }
    }
}

// Quad kernel, where a window row is whole groups of four taps: a register
// holds the four partial sums of kLanes / 4 nodes, node i's sum j at lane
// 4i + j; a group of taps, loaded once and repeated across the register,
// meets all those nodes' weights of the group in one multiply, and every
// product lands in the sum the reference gives it. At the end each node's
// sums are added as the reference adds them, (s0 + s1) + (s2 + s3). ND
// registers (1 to 4) cover the nodes from node0 (a multiple of 8).
template <int P, int ND, int FC>
void Quad(const NNConvRows& a, const float* in, int32_t node0, float* out) {
    using V = typename Vec::V;
    const int32_t C = FC ? FC : a.channels;
    const int32_t taps = a.rows * a.cols * C;
    const int32_t groups = NNTapGroups(taps);
    const float* w = a.quads + int64_t(node0 / 16) * groups * 64 + (node0 % 16) * 4;
    const int64_t* off = a.tapOffsets;
    V acc[P][ND];
    ClearSums(acc);
    for (int32_t g = 0; g < groups; ++g, off += 4, w += 64) {
        const float* x = in + off[0];
        V wv[ND];
        LoadRegisters(wv, w);
#pragma GCC unroll 16
        for (int p = 0; p < P; ++p) {
            const V xv = Vec::Broadcast4(x + p * C);
#pragma GCC unroll 4
            for (int d = 0; d < ND; ++d)
                acc[p][d] = Vec::Add(acc[p][d], Vec::Mul(xv, wv[d]));
        }
    }
    const float* wt = a.packed + int64_t(node0 / 16) * taps * 16 + node0 % 16 + int64_t(groups) * 64;
    const int32_t left = taps - 4 * groups;
#pragma GCC unroll 16
    for (int p = 0; p < P; ++p) {
        V u[4];
#pragma GCC unroll 4
        for (int d = 0; d < 4; ++d)
            u[d] = d < ND ? Vec::SumQuads(acc[p][d]) : Vec::Zero();
        FinishPixel(a, Vec::Gather(u), in + p * C, off, left, wt, node0, out + int64_t(p) * a.nodes);
    }
}

template <int P, int NV, int FC>
struct MulAddFn {
    static constexpr MicroFn fn = MulAdd<P, NV, FC>;
};
template <int P, int ND, int FC>
struct QuadFn {
    static constexpr MicroFn fn = Quad<P, ND, FC>;
};

// Output rows [y0, y1): one group of kernels for every kLanes nodes.
void Rows(const NNConvRows& a, int32_t y0, int32_t y1) {
    NodeGroup groups[kMaxGroups];
    int32_t count = 0;
    constexpr int32_t perReg = Vec::kLanes / 4;  // nodes a quad register sums for
    for (int32_t node0 = 0; node0 < a.nodes; node0 += Vec::kLanes) {
        const int32_t n = a.nodes - node0 < Vec::kLanes ? a.nodes - node0 : Vec::kLanes;
        groups[count++] = a.quads ? QuadGroup<QuadFn, Vec::kQuadPixels[0], Vec::kQuadPixels[1], Vec::kQuadPixels[2],
                                              Vec::kQuadPixels[3]>(node0, (n + perReg - 1) / perReg, a.channels)
                                  : Group<MulAddFn, Vec::kPixels, 1>(node0, a.channels);
    }
    RunRows(a, y0, y1, groups, count);
}
