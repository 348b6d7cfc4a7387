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

// Points 0, 1, -1, 2, -2, 1/2, -1/2.
template <>
struct Form<6> {
    static constexpr int R = 8;
    static void In(const V* d, int ds, V* t, int ts) {
        const V d0 = d[0], d1 = d[ds], d2 = d[2 * ds], d3 = d[3 * ds];
        const V d4 = d[4 * ds], d5 = d[5 * ds], d6 = d[6 * ds], d7 = d[7 * ds];
        const V c525 = Vec::Const(5.25f), m425 = Vec::Const(-4.25f), m25 = Vec::Const(-2.5f),
                m125 = Vec::Const(-1.25f);
        t[0] = Vec::Fma(Vec::Sub(d4, d2), c525, Vec::Sub(d0, d6));
        t[7 * ts] = Vec::Fma(Vec::Sub(d3, d5), c525, Vec::Sub(d7, d1));
        const V p = Vec::Fma(d4, m425, Vec::Add(d2, d6)), q = Vec::Fma(d3, m425, Vec::Add(d1, d5));
        t[ts] = Vec::Add(p, q);
        t[2 * ts] = Vec::Sub(p, q);
        // 1/4 d2 - 5/4 d4 + d6 and 1/2 d1 - 5/2 d3 + 2 d5.
        const V a = Vec::Fma(d4, m125, Vec::Fma(d2, Vec::Const(0.25f), d6));
        const V b = Vec::Fma(d3, m25, Vec::Fma(d1, Vec::Const(0.5f), Vec::Add(d5, d5)));
        t[3 * ts] = Vec::Add(a, b);
        t[4 * ts] = Vec::Sub(a, b);
        // 4 d2 - 5 d4 + d6 and 2 d1 - 5/2 d3 + 1/2 d5.
        const V c = Vec::Fma(Vec::Fma(d4, m125, d2), Vec::Const(4.0f), d6);
        const V e = Vec::Fma(d3, m25, Vec::Fma(d5, Vec::Const(0.5f), Vec::Add(d1, d1)));
        t[5 * ts] = Vec::Add(c, e);
        t[6 * ts] = Vec::Sub(c, e);
    }
    static void Out(const V* m, int ms, V* o, int os) {
        const V m1 = m[ms], m2 = m[2 * ms], m3 = m[3 * ms], m4 = m[4 * ms], m5 = m[5 * ms], m6 = m[6 * ms];
        const V a1 = Vec::Add(m1, m2), b1 = Vec::Sub(m1, m2), a2 = Vec::Add(m3, m4), b2 = Vec::Sub(m3, m4);
        const V a3 = Vec::Add(m5, m6), b3 = Vec::Sub(m5, m6);
        o[0] = Vec::Add(Vec::Add(m[0], a1), Vec::Add(a2, a3));
        o[os] = Vec::Fma(b2, Vec::Const(2.0f), Vec::Fma(b3, Vec::Const(0.5f), b1));
        o[2 * os] = Vec::Fma(a2, Vec::Const(4.0f), Vec::Fma(a3, Vec::Const(0.25f), a1));
        o[3 * os] = Vec::Fma(b2, Vec::Const(8.0f), Vec::Fma(b3, Vec::Const(0.125f), b1));
        o[4 * os] = Vec::Fma(a2, Vec::Const(16.0f), Vec::Fma(a3, Vec::Const(0.0625f), a1));
        o[5 * os] = Vec::Add(Vec::Fma(b2, Vec::Const(32.0f), Vec::Fma(b3, Vec::Const(0.03125f), b1)), m[7 * ms]);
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

// FC and FN: the channels and the node stride when fixed at compile time
// (0: the tensors' own), so that every position of a tile lies at a fixed
// distance in U and M. Each position has room for a whole block of tiles,
// whatever the run's length.
template <int M, int FC, int FN>
void Item(const NNWinograd& a, int32_t ty, int32_t t0, int32_t t1, float* scratch) {
    constexpr int R = Form<M>::R, RR = R * R;
    const int32_t C = FC ? FC : a.channels, NP = FN ? FN : a.nodeStride, count = t1 - t0;
    const int32_t P = ProductTiles(NP), B = Block(NP);
    const int32_t tiles = (count + P - 1) / P * P;  // the last product's tiles past the run are zeros
    const int64_t us = int64_t(B) * C, ms = int64_t(B) * NP;  // floats a position of U and of M
    float* U = scratch;
    float* Mt = scratch + RR * us;
    const int32_t y0 = ty * M;

    // Input tiles to the transformed domain, down their columns first: each
    // input column of the run (M a tile and the 2 past the last) once, for
    // the two tiles that share it where they overlap, into `columns` (per
    // column R rows of C); then each tile across its R columns into U.
    // Columns and rows past the input are zeros, and so are the columns of
    // the tiles past the run that fill the last product.
    float* columns = Mt + RR * ms;
    const int32_t x0 = t0 * M, width = tiles * M + 2;
    const int32_t filled = count * M + 2 < a.inputWidth - x0 ? count * M + 2 : a.inputWidth - x0;
    const int32_t rows = a.inputHeight - y0 < R ? a.inputHeight - y0 : R;
    const float* in = a.input + int64_t(y0) * a.inputRowStride + int64_t(x0) * C;
    for (int32_t x = 0; x < width; ++x) {
        const float* from = in + int64_t(x) * C;
        float* to = columns + int64_t(x) * R * C;
        for (int32_t c = 0; c < C; c += Vec::kLanes) {
            V d[R], e[R];
            if (x < filled && rows == R) {
#pragma GCC unroll 8
                for (int i = 0; i < R; ++i)
                    d[i] = Vec::LoadU(from + i * a.inputRowStride + c);
            } else {
#pragma GCC unroll 8
                for (int i = 0; i < R; ++i)
                    d[i] = x < filled && i < rows ? Vec::LoadU(from + i * a.inputRowStride + c) : Vec::Zero();
            }
            Form<M>::In(d, 1, e, 1);
#pragma GCC unroll 8
            for (int i = 0; i < R; ++i)
                Vec::StoreA(to + i * C + c, e[i]);
        }
    }
    for (int32_t t = 0; t < tiles; ++t) {
        const float* from = columns + int64_t(t) * M * R * C;
        float* u = U + int64_t(t) * C;
        for (int32_t c = 0; c < C; c += Vec::kLanes)
#pragma GCC unroll 8
            for (int i = 0; i < R; ++i) {
                V d[R], e[R];
#pragma GCC unroll 8
                for (int j = 0; j < R; ++j)
                    d[j] = Vec::Load(from + (j * R + i) * C + c);
                Form<M>::In(d, 1, e, 1);
#pragma GCC unroll 8
                for (int j = 0; j < R; ++j)
                    Vec::StoreA(u + (i * R + j) * us + c, e[j]);
            }
    }

    // Per position, the products over the channels.
    for (int k = 0; k < RR; ++k) {
        const float* u = U + k * us;
        const float* w = a.weights + int64_t(k) * C * NP;
        float* m = Mt + k * ms;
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
#pragma GCC unroll 8
            for (int i = 0; i < R; ++i) {
                V m[R];
#pragma GCC unroll 8
                for (int j = 0; j < R; ++j)
                    m[j] = Vec::Load(mt + (i * R + j) * ms);
                // Every output has the factor 1 on position (1, 1) (the
                // point 1 of both transforms): the bias added there reaches
                // them all.
                if (i == 1 && a.activation != kNNActRaw)
                    m[1] = Vec::Add(m[1], Vec::Load(a.bias + n));
                Form<M>::Out(m, 1, s + i * M, 1);
            }
            const V slope = Vec::Load(a.slope + n);
            float* column = a.output + int64_t(y0) * a.outputRowStride + int64_t(x0) * a.nodes + n;
#pragma GCC unroll 6
            for (int x = 0; x < M; ++x) {
                if (x0 + x >= a.outputWidth)
                    break;
                V o[M];
                Form<M>::Out(s + x, M, o, 1);
#pragma GCC unroll 6
                for (int y = 0; y < M; ++y) {
                    if (y0 + y >= a.outputHeight)
                        break;
                    V v = o[y];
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

// The shapes of the shipped networks' layers with their sizes fixed.
template <int M>
void Shaped(const NNWinograd& a, int32_t ty, int32_t t0, int32_t t1, float* scratch) {
    if (a.channels == 16 && a.nodeStride == 16)
        Item<M, 16, 16>(a, ty, t0, t1, scratch);
    else if (a.channels == 32 && a.nodeStride == 32)
        Item<M, 32, 32>(a, ty, t0, t1, scratch);
    else if (a.channels == 32 && a.nodeStride == 16)
        Item<M, 32, 16>(a, ty, t0, t1, scratch);
    else
        Item<M, 0, 0>(a, ty, t0, t1, scratch);
}

inline void Run(const NNWinograd& a, int32_t ty, int32_t t0, int32_t t1, float* scratch) {
    if (a.tile == 6)
        Shaped<6>(a, ty, t0, t1, scratch);
    else if (a.tile == 4)
        Shaped<4>(a, ty, t0, t1, scratch);
    else
        Shaped<2>(a, ty, t0, t1, scratch);
}

}  // namespace wino
