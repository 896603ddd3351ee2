#include "gpu/patches.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Guest counts and divisions cannot make the host build a huge surface: patches past
// the vertex bound make nothing, those inside it make their triangles.
TEST(patches_test, hostile_sizes_make_nothing) {
    std::vector<decoded_vertex> points(255 * 255);
    std::vector<decoded_vertex> out;
    tessellate_spline(points.data(), 255, 255, 0, 0, 255, 255, true, out);
    EXPECT_TRUE(out.empty());
    tessellate_bezier(points.data(), 253, 253, 255, 255, true, out);
    EXPECT_TRUE(out.empty());
    tessellate_bezier(points.data(), 4, 4, 255, 255, true, out);
    EXPECT_EQ(out.size(), 255u * 255u * 6u);
    tessellate_spline(points.data(), 7, 4, 0, 0, 2, 3, true, out);
    EXPECT_EQ(out.size(), 4u * 2u * 3u * 6u);  // 4 spans x 2 across, 1 span x 3 down
    tessellate_bezier(points.data(), 3, 4, 1, 1, true, out);
    EXPECT_TRUE(out.empty());
}

}  // namespace
