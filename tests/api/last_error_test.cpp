/*
 * Checks how the name of the last error is stored and read back through the C interface. The tests
 * provoke a failure with kavriRaster, then read the text with kavriGetLastError or a scene helper.
 * The text belongs to the calling thread and survives reading, but a later successful
 * kavriCalcOutputDimsScene call empties it, so it has to be read before such a call.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>

#include "scene.h"

namespace {

void failWithMeshType() {
    kavri_test::Scene s;
    s.mesh.mesh_type = 3;
    ASSERT_EQ(kavriRaster(&s.mesh, 1, &s.cam, 1, &s.opts, nullptr, nullptr), 1);
}

TEST(LastError, CopyAndTruncation) {
    failWithMeshType();
    char buf[64];
    std::memset(buf, 'z', sizeof buf);
    // The return value counts the characters copied without the terminator. A capacity of 8
    // therefore gives 7 characters and a closing zero, and a capacity of 1 gives only the zero.
    EXPECT_EQ(kavriGetLastError(buf, 64), 15u);
    EXPECT_STREQ(buf, "InvalidMeshType");
    std::memset(buf, 'z', sizeof buf);
    EXPECT_EQ(kavriGetLastError(buf, 8), 7u);
    EXPECT_STREQ(buf, "Invalid");
    EXPECT_EQ(buf[8], 'z');  // nothing written past the capacity
    std::memset(buf, 'z', sizeof buf);
    EXPECT_EQ(kavriGetLastError(buf, 1), 0u);
    EXPECT_EQ(buf[0], '\0');
    EXPECT_EQ(buf[1], 'z');
    EXPECT_EQ(kavriGetLastError(nullptr, 64), 0u);
    std::memset(buf, 'z', sizeof buf);
    EXPECT_EQ(kavriGetLastError(buf, 0), 0u);
    EXPECT_EQ(buf[0], 'z');
    // Reading does not clear it.
    EXPECT_EQ(kavriGetLastError(buf, 64), 15u);
}

TEST(LastError, ClearedByTheNextCall) {
    failWithMeshType();
    kavri_test::Scene s;
    std::uint64_t dims[5];
    ASSERT_EQ(kavriCalcOutputDimsScene(&s.mesh, 1, &s.cam, 1, &s.opts, dims), 0);
    char buf[64] = "x";
    EXPECT_EQ(kavriGetLastError(buf, 64), 0u);
    EXPECT_STREQ(buf, "");
    // The 1/x export leaves the text alone.
    failWithMeshType();
    EXPECT_EQ(kavriCoverageToFovScale(2.0), 0.5);
    EXPECT_EQ(kavriFovScaleToCoverage(4.0), 0.25);
    EXPECT_EQ(kavri_test::lastError(), "InvalidMeshType");
}

TEST(LastError, LongestNameInFull) {
    kavri_test::Scene s;
    s.opts.global_subpx_stripe_size_override = 9000;
    ASSERT_EQ(kavriRaster(&s.mesh, 1, &s.cam, 1, &s.opts, nullptr, nullptr), 1);
    char buf[64];
    EXPECT_EQ(kavriGetLastError(buf, 64), 36u);
    EXPECT_STREQ(buf, "InvalidGlobalSubpxStripeSizeOverride");
}

TEST(LastError, HostThreadsDoNotShareTheirText) {
    // Each host thread sees the error of its own last call.
    auto worker = [](int mesh_type, std::string* seen) {
        kavri_test::Scene s;
        s.mesh.mesh_type = static_cast<std::uint32_t>(mesh_type);
        for (int i = 0; i < 200; ++i) {
            kavriRaster(&s.mesh, 1, &s.cam, 1, &s.opts, nullptr, nullptr);
            std::string t = kavri_test::lastError();
            // A text that differs from the previous round ends the loop, and the prefix makes the
            // final comparison fail.
            if (t != *seen && !seen->empty()) {
                *seen = "changed: " + t;
                return;
            }
            *seen = t;
        }
    };
    // Each worker writes only to its own string, and the strings are read after both joins, so
    // they need no lock.
    std::string a, b;
    std::thread t1(worker, 3, &a);
    std::thread t2(worker, 2, &b);  // tri6 with 3-column connectivity
    t1.join();
    t2.join();
    EXPECT_EQ(a, "InvalidMeshType");
    EXPECT_EQ(b, "InvalidConnectShape");
}

}  // namespace
