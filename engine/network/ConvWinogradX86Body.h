// The Winograd convolution of ConvKernelsX86.cpp, written once over the
// vector operations of one instruction set like ConvKernelsX86Body.h (the
// file includes this twice, each time after `Vec`). Not a header for anyone
// else. Nothing here calls a library function.
//
// A work item is a run of output tiles of one tile row. Its input tiles go
// to the transformed domain first (vectors over the input channels, which a
// pixel keeps together), position by position into U: per position, per
// tile, C values. Then each position is one small matrix product, tiles x C
// by C x N, into M, and each tile comes back from M (vectors over the nodes)
// with bias and activation straight into the output.

namespace wino {

using V = Vec::V;

// The one-dimensional transforms of F(m, 3): In takes m + 2 values (stride
// ds) to the transformed domain (stride ts); Out takes m + 2 transformed
// values back to m outputs.
template <int M>
struct Form;

// Points 0, 1, -1.
template <>
struct Form<2> {
    static constexpr int R = 4;
    static void In(const V* d, int ds, V* t, int ts) {
        const V d1 = d[ds], d2 = d[2 * ds];
        t[0] = Vec::Sub(d[0], d2);
        t[ts] = Vec::Add(d1, d2);
        t[2 * ts] = Vec::Sub(d2, d1);
        t[3 * ts] = Vec::Sub(d1, d[3 * ds]);
    }
    static void Out(const V* m, int ms, V* o, int os) {
        const V m1 = m[ms], m2 = m[2 * ms];
        o[0] = Vec::Add(Vec::Add(m[0], m1), m2);
        o[os] = Vec::Sub(Vec::Sub(m1, m2), m[3 * ms]);
    }
};

// Points 0, 1, -1, 2, -2.
template <>
struct Form<4> {
    static constexpr int R = 6;
    static void In(const V* d, int ds, V* t, int ts) {
        const V d0 = d[0], d1 = d[ds], d2 = d[2 * ds], d3 = d[3 * ds], d4 = d[4 * ds], d5 = d[5 * ds];
        const V four = Vec::Const(4.0f), minusFour = Vec::Const(-4.0f), minusFive = Vec::Const(-5.0f);
        const V p = Vec::Fma(d2, minusFour, d4), q = Vec::Fma(d1, minusFour, d3);
        const V r = Vec::Sub(d4, d2), s = Vec::Sub(d3, d1);
        t[0] = Vec::Fma(d0, four, Vec::Fma(d2, minusFive, d4));
        t[ts] = Vec::Add(p, q);
        t[2 * ts] = Vec::Sub(p, q);
        t[3 * ts] = Vec::Fma(s, Vec::Const(2.0f), r);
        t[4 * ts] = Vec::Fma(s, Vec::Const(-2.0f), r);
        t[5 * ts] = Vec::Fma(d1, four, Vec::Fma(d3, minusFive, d5));
    }
    static void Out(const V* m, int ms, V* o, int os) {
        const V m1 = m[ms], m2 = m[2 * ms], m3 = m[3 * ms], m4 = m[4 * ms];
        const V a = Vec::Add(m1, m2), b = Vec::Sub(m1, m2), c = Vec::Add(m3, m4), d = Vec::Sub(m3, m4);
        o[0] = Vec::Add(Vec::Add(m[0], a), c);
        o[os] = Vec::Fma(d, Vec::Const(2.0f), b);
        o[2 * os] = Vec::Fma(c, Vec::Const(4.0f), a);
        o[3 * os] = Vec::Add(Vec::Fma(d, Vec::Const(8.0f), b), m[5 * ms]);
    }
};

// One position's product for `tiles` tiles (a multiple of P): M (tiles x NP)
// = U (tiles x C) by W (C x NP), NV registers of nodes at a time.
template <int P, int NV>
void Product(const float* u, const float* w, float* m, int32_t tiles, int32_t C, int32_t NP) {
    for (int32_t n0 = 0; n0 < NP; n0 += NV * Vec::kLanes)
        for (int32_t t = 0; t < tiles; t += P) {
            V acc[P][NV];
            ClearSums(acc);
            const float* ut = u + int64_t(t) * C;
            const float* wc = w + n0;
            for (int32_t c = 0; c < C; ++c, wc += NP) {
                V wv[NV];
                LoadRegisters(wv, wc);
#pragma GCC unroll 16
                for (int p = 0; p < P; ++p) {
                    const V b = Vec::Set1(ut + int64_t(p) * C + c);
#pragma GCC unroll 4
                    for (int v = 0; v < NV; ++v)
                        acc[p][v] = Vec::Fma(b, wv[v], acc[p][v]);
                }
            }
            float* mt = m + int64_t(t) * NP + n0;
#pragma GCC unroll 16
            for (int p = 0; p < P; ++p)
#pragma GCC unroll 4
                for (int v = 0; v < NV; ++v)
                    Vec::StoreA(mt + int64_t(p) * NP + v * Vec::kLanes, acc[p][v]);
        }
}

// Tiles a product takes at once and the registers of nodes, by the node
// stride: the sums fill about three quarters of the registers.
constexpr bool kWide = Vec::kLanes == 16;
inline int32_t ProductTiles(int32_t NP) {
    if (kWide)
        return NP % 32 == 0 ? 12 : 16;
    return NP % 32 == 0 ? 3 : 6;
}
inline int32_t Block(int32_t NP) {
    const int32_t p = ProductTiles(NP);
    return p * ((12 + p - 1) / p);
}

template <int M>
void Item(const NNWinograd& a, int32_t ty, int32_t t0, int32_t t1, float* scratch) {
    constexpr int R = Form<M>::R, RR = R * R;
    const int32_t C = a.channels, NP = a.nodeStride, count = t1 - t0;
    const int32_t P = ProductTiles(NP);
    const int32_t tiles = (count + P - 1) / P * P;  // the last product's tiles past the run are zeros
    float* U = scratch;
    float* Mt = scratch + int64_t(RR) * tiles * C;
    const int32_t y0 = ty * M;

    // Input tiles to the transformed domain, by rows of the tile, then by
    // its columns. A tile that reaches past the input (or one past the run
    // that fills the last product) is first copied into `patch`, with zeros
    // outside the input.
    float* patch = Mt + int64_t(RR) * tiles * NP;
    for (int32_t t = 0; t < tiles; ++t) {
        const int32_t x0 = (t0 + t) * M;
        const float* base = a.input + int64_t(y0) * a.inputRowStride + int64_t(x0) * C;
        int64_t rowStride = a.inputRowStride;
        if (t >= count || x0 + R > a.inputWidth || y0 + R > a.inputHeight) {
            for (int i = 0; i < R; ++i)
                for (int j = 0; j < R; ++j) {
                    const bool in = t < count && x0 + j < a.inputWidth && y0 + i < a.inputHeight;
                    float* to = patch + (i * R + j) * C;
                    for (int32_t c = 0; c < C; c += Vec::kLanes)
                        Vec::Store(to + c, in ? Vec::LoadU(base + i * rowStride + int64_t(j) * C + c) : Vec::Zero(),
                                   Vec::kLanes);
                }
            base = patch;
            rowStride = R * C;
        }
        for (int32_t c = 0; c < C; c += Vec::kLanes) {
            V e[RR];
#pragma GCC unroll 6
            for (int i = 0; i < R; ++i) {
                V d[R];
#pragma GCC unroll 6
                for (int j = 0; j < R; ++j)
                    d[j] = Vec::LoadU(base + i * rowStride + int64_t(j) * C + c);
                Form<M>::In(d, 1, e + i * R, 1);
            }
            float* u = U + int64_t(t) * C + c;
#pragma GCC unroll 6
            for (int j = 0; j < R; ++j) {
                V d[R];
                Form<M>::In(e + j, R, d, 1);
#pragma GCC unroll 6
                for (int i = 0; i < R; ++i)
                    Vec::StoreA(u + int64_t(i * R + j) * tiles * C, d[i]);
            }
        }
    }

    // Per position, the products over the channels.
    for (int k = 0; k < RR; ++k) {
        const float* u = U + int64_t(k) * tiles * C;
        const float* w = a.weights + int64_t(k) * C * NP;
        float* m = Mt + int64_t(k) * tiles * NP;
        if (kWide) {
            if (NP % 32 == 0)
                Product<12, 2>(u, w, m, tiles, C, NP);
            else
                Product<16, 1>(u, w, m, tiles, C, NP);
        } else if (NP % 32 == 0) {
            Product<3, 4>(u, w, m, tiles, C, NP);
        } else {
            Product<6, 2>(u, w, m, tiles, C, NP);
        }
    }

    // Back to output tiles, by rows of the transformed tile, then by
    // columns, each column of outputs with bias and activation to its pixels.
    for (int32_t t = 0; t < count; ++t) {
        const int32_t x0 = (t0 + t) * M;
        for (int32_t n = 0; n < a.nodes; n += Vec::kLanes) {
            const float* mt = Mt + int64_t(t) * NP + n;
            V s[R * M];
#pragma GCC unroll 6
            for (int i = 0; i < R; ++i) {
                V m[R];
#pragma GCC unroll 6
                for (int j = 0; j < R; ++j)
                    m[j] = Vec::Load(mt + int64_t(i * R + j) * tiles * NP);
                Form<M>::Out(m, 1, s + i * M, 1);
            }
            const V bias = Vec::Load(a.bias + n), slope = Vec::Load(a.slope + n);
            float* column = a.output + int64_t(y0) * a.outputRowStride + int64_t(x0) * a.nodes + n;
#pragma GCC unroll 4
            for (int x = 0; x < M; ++x) {
                if (x0 + x >= a.outputWidth)
                    break;
                V o[M];
                Form<M>::Out(s + x, M, o, 1);
#pragma GCC unroll 4
                for (int y = 0; y < M; ++y) {
                    if (y0 + y >= a.outputHeight)
                        break;
                    V v = o[y];
                    if (a.activation != kNNActRaw)
                        v = Vec::Add(v, bias);
                    if (a.activation == kNNActRelu)
                        v = Vec::Relu(v);
                    else if (a.activation == kNNActSlope)
                        v = Vec::Slope(v, slope);
                    Vec::Store(column + y * a.outputRowStride + int64_t(x) * a.nodes, v, a.nodes - n);
                }
            }
        }
    }
}

inline void Run(const NNWinograd& a, int32_t ty, int32_t t0, int32_t t1, float* scratch) {
    if (a.tile == 4)
        Item<4>(a, ty, t0, t1, scratch);
    else
        Item<2>(a, ty, t0, t1, scratch);
}

}  // namespace wino
