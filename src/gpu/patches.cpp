/*
 * Evaluates curved surfaces on a regular grid of parameters: each grid vertex is a sum of control
 * points, weighted by the product of one basis value per direction. The Bezier path fills one
 * small grid per patch and appends its triangles before reusing the grid, while the spline path
 * evaluates the whole surface into a single grid. Both clear the output before checking their
 * arguments, so a rejected patch leaves it empty.
 */
#include "gpu/patches.h"

#include <algorithm>

namespace {

// out = sum of weight x point over the members a patch interpolates.
void accumulate(decoded_vertex& out, const decoded_vertex& p, float w) {
    // The caller passes out zeroed before the first point. Normals are summed like the rest and
    // not brought back to unit length.
    for (int i = 0; i < 3; ++i) out.position[i] += w * p.position[i];
    for (int i = 0; i < 2; ++i) out.uv[i] += w * p.uv[i];
    for (int i = 0; i < 4; ++i) out.color[i] += w * p.color[i];
    for (int i = 0; i < 3; ++i) out.normal[i] += w * p.normal[i];
}

// The four weights sum to 1, so a patch stays within the range of its points: t = 0 gives 1, 0, 0,
// 0 and t = 0.5 gives 0.125, 0.375, 0.375, 0.125.
void bernstein(float t, float b[4]) {
    const float s = 1.0f - t;
    b[0] = s * s * s;
    b[1] = 3 * t * s * s;
    b[2] = 3 * t * t * s;
    b[3] = t * t * t;
}

// A grid of (cols + 1) x (rows + 1) vertices as two triangles per cell, the GE's
// winding: (0,0) (1,0) (0,1), then (1,0) (1,1) (0,1).
void grid_triangles(const std::vector<decoded_vertex>& grid, u32 cols, u32 rows,
                    std::vector<decoded_vertex>& out) {
    for (u32 r = 0; r < rows; ++r)
        for (u32 c = 0; c < cols; ++c) {
            const decoded_vertex& a = grid[r * (cols + 1) + c];
            const decoded_vertex& b = grid[r * (cols + 1) + c + 1];
            const decoded_vertex& d = grid[(r + 1) * (cols + 1) + c];
            const decoded_vertex& e = grid[(r + 1) * (cols + 1) + c + 1];
            out.insert(out.end(), {a, b, d, b, e, d});
        }
}

// The knots of a cubic B-spline over n points: n + 4 of them, uniform, with a closed
// start or end repeating its knot four times.
std::vector<float> knots(u32 n, u32 edges) {
    // For n = 5 the uniform knots are -3 to 5; with both ends closed they become 0 0 0 0 1 2 2 2
    // 2. The parameter range is 0 to n - 3 either way. n must be at least 4, which
    // tessellate_spline checks first.
    std::vector<float> k(n + 4);
    for (u32 i = 0; i < n + 4; ++i) k[i] = static_cast<float>(i) - 3.0f;
    const float first = 0.0f, last = static_cast<float>(n - 3);
    if (!(edges & 1))
        for (u32 i = 0; i < 4; ++i) k[i] = first;
    if (!(edges & 2))
        for (u32 i = n; i < n + 4; ++i) k[i] = last;
    return k;
}

// Cox-de Boor: the cubic basis values of the n points at t (0 .. n - 3).
void basis(const std::vector<float>& k, u32 n, float t, std::vector<float>& b) {
    // The n + 4 knots bound n + 3 intervals, so degree 0 needs three more slots than there are
    // points.
    b.assign(n + 3, 0.0f);
    // The span holding t; the last one takes t at the very end.
    u32 span = 3;
    while (span + 1 < n && t >= k[span + 1]) ++span;
    b[span] = 1.0f;
    // Each pass raises the degree by one in place. Going upwards matters: b[i + 1] must still hold
    // the lower degree's value when b[i] is computed.
    for (u32 d = 1; d <= 3; ++d)
        for (u32 i = 0; i + d < n + 3; ++i) {
            float v = 0.0f;
            // Repeated knots at a closed edge make these widths zero; such a term counts as zero
            // instead of dividing by it.
            const float l = k[i + d] - k[i], r = k[i + d + 1] - k[i + 1];
            if (l > 0) v += (t - k[i]) / l * b[i];
            if (r > 0) v += (k[i + d + 1] - t) / r * b[i + 1];
            b[i] = v;
        }
    b.resize(n);
}

}  // namespace

void tessellate_bezier(const decoded_vertex* points, u32 ucount, u32 vcount, u32 udiv, u32 vdiv,
                       bool uv_from_parameters, std::vector<decoded_vertex>& out) {
    out.clear();
    if (ucount < 4 || vcount < 4) return;
    // A division count of 0 would otherwise divide by zero when the parameters are computed.
    udiv = std::max(1u, udiv);
    vdiv = std::max(1u, vdiv);
    const u64 patches = static_cast<u64>((ucount - 1) / 3) * ((vcount - 1) / 3);
    if (patches * udiv * vdiv * 6 > PATCH_MAX_VERTICES) return;
    std::vector<decoded_vertex> grid((udiv + 1) * (vdiv + 1));
    for (u32 pv = 0; pv < (vcount - 1) / 3; ++pv)
        for (u32 pu = 0; pu < (ucount - 1) / 3; ++pu) {
            for (u32 b = 0; b <= vdiv; ++b)
                for (u32 a = 0; a <= udiv; ++a) {
                    const float s = static_cast<float>(a) / udiv, t = static_cast<float>(b) / vdiv;
                    float bu[4], bv[4];
                    bernstein(s, bu);
                    bernstein(t, bv);
                    decoded_vertex v{};
                    // Patches advance by three points: with ucount = 7, patch 0 reads columns 0 to
                    // 3 and patch 1 columns 3 to 6.
                    for (u32 j = 0; j < 4; ++j)
                        for (u32 i = 0; i < 4; ++i)
                            accumulate(v, points[(3 * pv + j) * ucount + 3 * pu + i],
                                       bu[i] * bv[j]);
                    v.color[3] = std::clamp(v.color[3], 0.0f, 1.0f);
                    if (uv_from_parameters) {
                        v.uv[0] = static_cast<float>(pu) + s;
                        v.uv[1] = static_cast<float>(pv) + t;
                    }
                    grid[b * (udiv + 1) + a] = v;
                }
            grid_triangles(grid, udiv, vdiv, out);
        }
}

void tessellate_spline(const decoded_vertex* points, u32 ucount, u32 vcount, u32 uedges, u32 vedges,
                       u32 udiv, u32 vdiv, bool uv_from_parameters,
                       std::vector<decoded_vertex>& out) {
    out.clear();
    if (ucount < 4 || vcount < 4) return;
    udiv = std::max(1u, udiv);
    vdiv = std::max(1u, vdiv);
    const u32 cols = (ucount - 3) * udiv, rows = (vcount - 3) * vdiv;
    // Counts and divisions of 255 give 64260 cells each way, and six vertices per cell no longer
    // fit in 32 bits, hence the widening before the product.
    if (static_cast<u64>(cols) * rows * 6 > PATCH_MAX_VERTICES) return;
    const std::vector<float> ku = knots(ucount, uedges), kv = knots(vcount, vedges);
    std::vector<decoded_vertex> grid((cols + 1) * (rows + 1));
    std::vector<float> bu, bv;
    for (u32 r = 0; r <= rows; ++r) {
        // The integer part of the parameter picks the span: with vdiv = 4, row 6 is t = 1.5, the
        // middle of the second span. The last row lands exactly on vcount - 3.
        const float t = static_cast<float>(r) / vdiv;
        basis(kv, vcount, t, bv);
        for (u32 c = 0; c <= cols; ++c) {
            const float s = static_cast<float>(c) / udiv;
            basis(ku, ucount, s, bu);
            decoded_vertex v{};
            for (u32 j = 0; j < vcount; ++j) {
                // At most four basis values per direction are non-zero, so skipping zeros leaves
                // no more than 16 points to sum per vertex, however large the control grid.
                if (bv[j] == 0.0f) continue;
                for (u32 i = 0; i < ucount; ++i)
                    if (bu[i] != 0.0f) accumulate(v, points[j * ucount + i], bu[i] * bv[j]);
            }
            if (uv_from_parameters) {
                v.uv[0] = s;
                v.uv[1] = t;
            }
            grid[r * (cols + 1) + c] = v;
        }
    }
    grid_triangles(grid, cols, rows, out);
}
