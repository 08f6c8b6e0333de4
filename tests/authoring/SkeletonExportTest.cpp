// Skeleton blob export: layout, hierarchy quads, refusals, and saving the blob alone.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include <zorvo/authoring/detail/SkeletonExport.h>
#include <zorvo/authoring/zorvoEditableFigure.h>
#include <zorvo/authoring/detail/zorvoMemoryWriter.h>
#include <zorvo/authoring/detail/zorvoMemostream.h>
#include <zorvo/core/zorvoFios.h>
#include <zorvo/render/zorvoRenderContext.h>
#include <zorvo/scene/anim/AnimationPipeline.h>
#include <zorvo/scene/FigureRecords.h>
#include <zorvo/scene/anim/JointMatrices.h>
#include <zorvo/scene/anim/SkeletonValidator.h>

#include "support/ChildProcess.h"
#include "support/FifoReader.h"
#include "support/TempDir.h"

using namespace zorvo;
namespace fs = std::filesystem;

namespace {

// A skeleton over the given parents, with distinct poses and hashes.
Skeleton MakeSkeleton(const std::vector<int32_t>& parents, const std::vector<bool>& flags = {}) {
    Skeleton s;
    // The count is taken once from the parents given. A test that later shortens or lengthens one
    // array leaves numJoints as it was, and that mismatch is what the refusal rows rely on.
    s.numJoints = uint32_t(parents.size());
    s.parents = parents;
    for (size_t j = 0; j < parents.size(); ++j) {
        Joint joint;
        joint.position = Vec<3>(float(j), 0.5f, -1.0f);
        s.basePose.push_back(joint);
        // Joints beyond the end of the flag list count as unflagged, so an empty list gives a
        // skeleton without flags while jointFlags still holds one entry per joint.
        s.jointFlags.push_back(j < flags.size() && flags[j]);
        s.jointNameHashes.push_back(0xA0000000u + uint32_t(j));
        s.jointNames.push_back("joint" + std::to_string(j));
    }
    return s;
}

// Owns one heap-allocated figure for the length of a scope, so a failed ASSERT that returns early
// from a test still deletes it.
class Figure {
public:
    Figure() : figure(new zorvoEditableFigure("skeleton_export")) {}
    ~Figure() { delete figure; }
    zorvoEditableFigure& operator*() { return *figure; }
    zorvoEditableFigure* operator->() { return figure; }

private:
    zorvoEditableFigure* figure;
};

// Result of one export: the returned flag, all bytes the stream held afterwards, and what was
// printed to stdout meanwhile. After a refusal, look at the log before reading offsets from the
// blob.
struct Exported {
    bool ok = false;
    std::vector<uint8_t> blob;
    std::string log;
};

Exported Export(const Skeleton& source, SkeletonCustomDataCallback custom = nullptr,
                void* user = nullptr) {
    Figure figure;
    // ExportSkeleton takes a non-const pointer, so it gets a copy and the caller's skeleton can be
    // exported or compared again.
    Skeleton s = source;
    zorvoMemostream stream;
    Exported e;
    // Only one stdout capture can be open at a time in GoogleTest, so Export must not be called
    // between another CaptureStdout and its GetCapturedStdout.
    testing::internal::CaptureStdout();
    e.ok = SkeletonExport::ExportSkeleton(*figure, &stream, &s, custom, user);
    e.log = testing::internal::GetCapturedStdout();
    e.blob.assign(stream.Data(), stream.Data() + stream.Size());
    return e;
}

template <class T>
T At(const std::vector<uint8_t>& b, size_t offset) {
    // Copying the bytes avoids a misaligned read, since a blob offset need not suit T. The caller
    // must make sure that offset plus the size of T lies within the blob.
    T v;
    std::memcpy(&v, b.data() + offset, sizeof v);
    return v;
}

// Absolute position of the section a self-relative header field names.
size_t Section(const std::vector<uint8_t>& b, size_t field) {
    // The stored value counts from the field itself, not from the start of the blob. In the
    // one-joint blob the field at 24 holds 56, which gives the base pose at 80.
    return field + At<uint32_t>(b, field);
}

// Quads as (joint, parent entry) pairs, four per quad.
std::vector<std::pair<uint16_t, uint16_t>> Quads(const std::vector<uint8_t>& b) {
    std::vector<std::pair<uint16_t, uint16_t>> q;
    // The quad count sits at byte 20 and the quads start at byte 64, 16 bytes each: four pairs of
    // a 16-bit joint and a 16-bit parent entry. Pair 5, the second of quad 1, is read from bytes
    // 84 and 86.
    const uint32_t n = At<uint16_t>(b, 20);
    for (uint32_t i = 0; i < 4 * n; ++i)
        q.emplace_back(At<uint16_t>(b, 64 + 4 * i), At<uint16_t>(b, 66 + 4 * i));
    return q;
}

std::string ReadAll(const std::string& path) {
    // A file that cannot be opened yields an empty string, so comparing the result with non-empty
    // bytes also shows that the file exists.
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

} // namespace

// ---- Layout -------------------------------------------------------------------------------

TEST(SkeletonExport, OneRootGivesThe160ByteBlob) {
    // One joint makes the sizes easy to add up: 64 header bytes and one 16-byte quad reach 80, the
    // 48-byte pose reaches 128, the 2-byte parent index is padded to 144, and the 4-byte hash is
    // padded to 160.
    Skeleton s = MakeSkeleton({-1});
    s.basePose[0].rotation = Quat(0.1f, 0.2f, 0.3f, 0.9273618f);
    s.basePose[0].position = Vec<3>(1.0f, 2.0f, 3.0f);
    s.basePose[0].position.w = 77.0f; // not written: the blob stores 1.0
    s.basePose[0].scale = Vec<4>(2.0f, 3.0f, 4.0f, 5.0f);
    s.jointNameHashes[0] = 0xDEADBEEF;
    const Exported e = Export(s);
    ASSERT_TRUE(e.ok) << e.log;

    // The whole vector is compared, so each byte not set below must be zero in the blob. That
    // covers the padding and the custom data field at 48, which stays zero when no callback is
    // given.
    std::vector<uint8_t> golden(160, 0);
    auto put32 = [&](size_t at, uint32_t v) { std::memcpy(&golden[at], &v, 4); };
    auto put16 = [&](size_t at, uint16_t v) { std::memcpy(&golden[at], &v, 2); };
    auto putf = [&](size_t at, float v) { std::memcpy(&golden[at], &v, 4); };
    put32(0, 0x45533032);
    put32(4, 160);
    put32(8, 0);
    put32(12, 16);       // names: 144 to 160
    put16(16, 1);        // joints
    put16(18, 0);        // user channels
    put16(20, 1);        // quads
    put32(24, 80 - 24);  // base pose at 80
    put32(28, 128 - 28); // parent indices at 128
    put32(32, 144 - 32); // joint name hashes at 144
    put32(36, 148 - 36); // user-channel name hashes just behind
    put32(40, 148 - 40); // node name hashes just behind
    // Without user channels the three sections for them are empty, but their fields still name the
    // place where the data would begin, here 130 and 148.
    put32(44, 130 - 44); // user-channel flags just behind the parent indices
    // A lone joint fills all four slots of its quad by repetition, and a parent entry of 0xFFFF
    // marks it as a root.
    for (int k = 0; k < 4; ++k) {
        put16(64 + 4 * k, 0);
        put16(66 + 4 * k, 0xFFFF);
    }
    // Order is rotation, position, scale. The fourth components of position and scale are both 1
    // here although the source held 77 and 5.
    const float pose[12] = {0.1f, 0.2f, 0.3f, 0.9273618f, 1, 2, 3, 1, 2, 3, 4, 1};
    for (int i = 0; i < 12; ++i) putf(80 + 4 * i, pose[i]);
    put16(128, 0xFFFF);
    put32(144, 0xDEADBEEF);
    EXPECT_EQ(e.blob, golden);
    EXPECT_EQ(ValidateSkeletonBlob(e.blob.data(), e.blob.size()), ErrNone);
}

// One hierarchy case: parents and optional flags go in, and the expected pairs are listed flat,
// four to a quad, in the exact order they must be written.
struct QuadCase {
    const char* name;
    std::vector<int32_t> parents;
    std::vector<bool> flags;
    std::vector<std::pair<uint16_t, uint16_t>> quads;
};

TEST(SkeletonExport, HierarchyQuads) {
    const uint16_t R = 0xFFFF;
    // Two rules shape each expected list. A joint may only enter a quad after the one holding its
    // parent, and a quad that runs short repeats its last joint. In the fourth case roots 1 and 2
    // come first, then 0 and 3, and joint 4 needs a third quad because its parent 0 sits in the
    // second.
    const QuadCase cases[] = {
        {"star: the root alone, then its children four at a time",
         {-1, 0, 0, 0, 0},
         {},
         {{0, R}, {0, R}, {0, R}, {0, R}, {1, 0}, {2, 0}, {3, 0}, {4, 0}}},
        {"chain: one joint per quad",
         {-1, 0, 1, 2, 3},
         {},
         {{0, R}, {0, R}, {0, R}, {0, R}, {1, 0}, {1, 0}, {1, 0}, {1, 0}, {2, 1}, {2, 1},
          {2, 1}, {2, 1}, {3, 2}, {3, 2}, {3, 2}, {3, 2}, {4, 3}, {4, 3}, {4, 3}, {4, 3}}},
        {"flag: 0x8000 on a flagged child, a flagged root keeps 0xFFFF",
         {-1, 0, 0},
         {true, true, false},
         {{0, R}, {0, R}, {0, R}, {0, R}, {1, 0x8000}, {2, 0}, {2, 0}, {2, 0}}},
        {"a child waits for the quad after its parent's, children may precede parents",
         {2, -1, -1, 1, 0},
         {},
         {{1, R},
          {2, R},
          {2, R},
          {2, R},
          {0, 2},
          {3, 1},
          {3, 1},
          {3, 1},
          {4, 0},
          {4, 0},
          {4, 0},
          {4, 0}}},
        {"six roots fill a quad and spill",
         {-1, -1, -1, -1, -1, -1},
         {},
         {{0, R}, {1, R}, {2, R}, {3, R}, {4, R}, {5, R}, {5, R}, {5, R}}},
    };
    for (const QuadCase& c : cases) {
        SCOPED_TRACE(c.name);
        const Exported e = Export(MakeSkeleton(c.parents, c.flags));
        // ASSERT ends the whole test, not just this case, because the reads below need a complete
        // blob.
        ASSERT_TRUE(e.ok) << e.log;
        EXPECT_EQ(Quads(e.blob), c.quads);
        EXPECT_EQ(ValidateSkeletonBlob(e.blob.data(), e.blob.size()), ErrNone);
        // Parent indices carry the plain parents, flags or not.
        const size_t parents = Section(e.blob, 28);
        for (size_t j = 0; j < c.parents.size(); ++j)
            EXPECT_EQ(At<uint16_t>(e.blob, parents + 2 * j), uint16_t(c.parents[j])) << j;
    }
}

TEST(SkeletonExport, UserChannelsAndCustomData) {
    Skeleton s = MakeSkeleton({-1, 0, 1});
    // The checks below show where each value lands: the first in the section named at 40, the
    // second in the one named at 36, and the last two packed into one flag byte with the third
    // value shifted up by 3 bits.
    s.userChannels = {{0x11, 0x21, 3, 5}, {0x12, 0x22, 31, 7}, {0x13, 0x23, 0, 0}};
    s.numUserChannels = 2; // the third entry is not written

    // The callback is a plain function pointer, so it must be static and gets its state through
    // the user pointer. Five bytes are written on purpose: not a multiple of 16, so the padding of
    // the section becomes visible.
    struct Custom {
        int calls = 0;
        static void Write(zorvoMemoryWriter& w, void* user) {
            ++static_cast<Custom*>(user)->calls;
            const uint8_t bytes[5] = {1, 2, 3, 4, 5};
            w.Stream()->Write(bytes, sizeof bytes);
        }
    } custom;
    const Exported e = Export(s, &Custom::Write, &custom);
    ASSERT_TRUE(e.ok) << e.log;
    // The callback writes into the output itself, so a second call would put its data there twice.
    EXPECT_EQ(custom.calls, 1);
    const auto& b = e.blob;
    EXPECT_EQ(At<uint16_t>(b, 18), 2);
    const size_t flags = Section(b, 44);
    // The flag bytes follow the three 2-byte parent indices with no padding between, since a byte
    // needs no alignment.
    EXPECT_EQ(flags, Section(b, 28) + 2 * 3);
    // With flags (3, 5) the byte is 5 + 3 * 8 = 29. The next entry, (31, 7), uses the largest
    // value of both fields and fills the byte to 255.
    EXPECT_EQ(b[flags], 5 | (3 << 3));
    EXPECT_EQ(b[flags + 1], 7 | (31 << 3));
    // Custom data: a 16-byte aligned section, its size padded to 16.
    const size_t custom0 = Section(b, 48);
    EXPECT_EQ(custom0 % 16, 0u);
    EXPECT_EQ(At<uint32_t>(b, 8), 16u);
    EXPECT_EQ(b[custom0], 1);
    EXPECT_EQ(b[custom0 + 4], 5);
    const size_t names = Section(b, 32);
    // The five custom bytes take a full 16, so the names section starts exactly 16 bytes later and
    // keeps its own alignment.
    EXPECT_EQ(names, custom0 + 16);
    EXPECT_EQ(At<uint32_t>(b, 12), b.size() - names);
    // Three joint hashes take 12 bytes, then two user-channel hashes take 8, which puts the node
    // hashes at 20. They end at 28, and padding brings the section to 32.
    EXPECT_EQ(Section(b, 36), names + 12);
    EXPECT_EQ(At<uint32_t>(b, Section(b, 36)), 0x21u);
    EXPECT_EQ(At<uint32_t>(b, Section(b, 36) + 4), 0x22u);
    EXPECT_EQ(Section(b, 40), names + 20);
    EXPECT_EQ(At<uint32_t>(b, Section(b, 40)), 0x11u);
    EXPECT_EQ(At<uint32_t>(b, Section(b, 40) + 4), 0x12u);
    EXPECT_EQ(b.size() % 16, 0u);
    EXPECT_EQ(At<uint32_t>(b, 4), b.size());
    SkeletonSummary summary;
    ASSERT_EQ(ValidateSkeletonBlob(b.data(), b.size(), &summary), ErrNone);
    EXPECT_EQ(summary.numUserChannels, 2u);
}

TEST(SkeletonExport, AppendsBehindAnAlignedStreamWithOffsetsFromTheBlob) {
    Figure figure;
    Skeleton s = MakeSkeleton({-1, 0});
    zorvoMemostream stream;
    // The lead must be a multiple of 16, as the exporter refuses any other stream position. 32
    // bytes are enough to make an offset counted from the start of the stream come out wrong.
    const uint8_t lead[32] = {0xEE};
    stream.Write(lead, sizeof lead);
    ASSERT_TRUE(SkeletonExport::ExportSkeleton(*figure, &stream, &s, nullptr, nullptr));
    const Exported alone = Export(s);
    ASSERT_EQ(stream.Size(), 32 + alone.blob.size());
    // Byte equality with a blob exported at position 0 proves that no field depends on where in
    // the stream the blob begins.
    EXPECT_EQ(0, std::memcmp(stream.Data() + 32, alone.blob.data(), alone.blob.size()));
}

// ---- Random trees against the test's own forward kinematics -------------------------------

namespace {

// Three rows of four, with the translation in the last column. Doubles keep the rounding of this
// reference far below the float error being measured.
struct M34 {
    double m[3][4];
};

// Turns a joint into translation, rotation and scale for column vectors. The rotation formula
// holds only for a unit quaternion. For example z = w = 0.7071 gives the rows (0, -1, 0), (1, 0,
// 0), (0, 0, 1), a quarter turn about z.
M34 LocalMatrix(const Joint& j, bool withScale) {
    const double x = j.rotation.x, y = j.rotation.y, z = j.rotation.z, w = j.rotation.w;
    const double r[3][3] = {{1 - 2 * (y * y + z * z), 2 * (x * y - z * w), 2 * (x * z + y * w)},
                            {2 * (x * y + z * w), 1 - 2 * (x * x + z * z), 2 * (y * z - x * w)},
                            {2 * (x * z - y * w), 2 * (y * z + x * w), 1 - 2 * (x * x + y * y)}};
    const double s[3] = {j.scale.x, j.scale.y, j.scale.z};
    const double t[3] = {j.position.x, j.position.y, j.position.z};
    M34 out;
    for (int i = 0; i < 3; ++i) {
        // Scale multiplies whole columns, which applies it before the rotation. The translation is
        // left unscaled.
        for (int c = 0; c < 3; ++c) out.m[i][c] = r[i][c] * (withScale ? s[c] : 1.0);
        out.m[i][3] = t[i];
    }
    return out;
}

// world = parent x (T R S) with the parent's linear part divided column by column by the
// parent's local scale unless the joint is flagged; the position goes through the plain parent.
std::vector<M34> ForwardKinematics(const Skeleton& s) {
    std::vector<M34> world(s.numJoints);
    std::vector<bool> done(s.numJoints, false);
    // A parent may have a higher index than its child, so each joint first solves its parent and
    // the done flags keep a shared ancestor from being computed twice. The parents must be free of
    // cycles, or the recursion would not end.
    std::function<void(int)> solve = [&](int j) {
        if (done[j]) return;
        const M34 local = LocalMatrix(s.basePose[j], true);
        const int p = s.parents[j];
        if (p < 0) {
            world[j] = local;
        } else {
            solve(p);
            // The reference stays valid because world got its full size at the start and is never
            // resized.
            const M34& P = world[p];
            // Undoing the parent's scale keeps it out of the child's axes. With an unrotated root
            // of scale 2 and a child of scale 3, an unflagged child gets 2 * 0.5 * 3 = 3, while a
            // flagged one keeps the factors at 1 and gets 6.
            double c[3] = {1, 1, 1};
            if (!s.jointFlags[j]) {
                c[0] = 1.0 / double(s.basePose[p].scale.x);
                c[1] = 1.0 / double(s.basePose[p].scale.y);
                c[2] = 1.0 / double(s.basePose[p].scale.z);
            }
            M34 out;
            for (int i = 0; i < 3; ++i) {
                for (int col = 0; col < 3; ++col) {
                    double v = 0;
                    for (int k = 0; k < 3; ++k) v += P.m[i][k] * c[k] * local.m[k][col];
                    out.m[i][col] = v;
                }
                // The factors in c are left out here, so the parent's scale still moves the child.
                // Under a root of scale 2, a child at x = 1 ends up 2 units from the root, flagged
                // or not.
                double t = P.m[i][3];
                for (int k = 0; k < 3; ++k) t += P.m[i][k] * local.m[k][3];
                out.m[i][3] = t;
            }
            world[j] = out;
        }
        done[j] = true;
    };
    for (uint32_t j = 0; j < s.numJoints; ++j) solve(int(j));
    return world;
}

} // namespace

TEST(SkeletonExport, RandomTreesPoseLikeForwardKinematics) {
    // The fixed seed makes each run repeat the same trials with a given standard library, so the
    // trial number in a failure trace is enough to find the case again.
    std::mt19937 rng(19);
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
    std::uniform_real_distribution<float> scale(0.8f, 1.25f);
    double worst = 0;
    for (int trial = 0; trial < 200; ++trial) {
        const uint32_t n = 1 + rng() % 240;
        // Parents come earlier in a random order, so a parent index may exceed its child's.
        std::vector<int32_t> order(n);
        // The joints are shuffled and each one later picks its parent only from those before it in
        // this order. That rules out cycles while leaving the indices themselves in any relation.
        for (uint32_t i = 0; i < n; ++i) order[i] = int32_t(i);
        std::shuffle(order.begin(), order.end(), rng);
        std::vector<int32_t> parents(n, -1);
        // Trials 0, 10, 20 and so on build one unbranched chain, the deepest tree for its joint
        // count. It needs one quad per joint and lets rounding errors add up over the most steps.
        const bool chain = trial % 10 == 0;
        // Starting at 1 leaves order[0] without a parent, so there is always a root. In the
        // branching trials about one joint in eight stays a further root.
        for (uint32_t i = 1; i < n; ++i) {
            if (chain)
                parents[order[i]] = order[i - 1];
            else if (rng() % 8 != 0)
                parents[order[i]] = order[rng() % i];
        }
        std::vector<bool> flags(n);
        for (uint32_t i = 0; i < n; ++i) flags[i] = rng() % 4 == 0;
        Skeleton s = MakeSkeleton(parents, flags);
        for (uint32_t j = 0; j < n; ++j) {
            Joint& joint = s.basePose[j];
            float q[4] = {unit(rng), unit(rng), unit(rng), unit(rng)};
            // Both LocalMatrix and the comparison need unit rotations, so the four random
            // components are divided by their length.
            const float len = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
            joint.rotation = Quat(q[0] / len, q[1] / len, q[2] / len, q[3] / len);
            // The error bound below is absolute and float error grows with the size of a value.
            // Shorter steps keep the positions at the end of a chain of up to 240 joints small
            // enough for it.
            const float reach = chain ? 0.05f : 0.5f;
            joint.position = Vec<3>(reach * unit(rng), reach * unit(rng), reach * unit(rng));
            // Scales stay between 0.8 and 1.25, so dividing by a parent's scale is always defined,
            // and they differ per axis, so a mixed-up column would show.
            joint.scale = Vec<4>(scale(rng), scale(rng), scale(rng), 1.0f);
        }
        SCOPED_TRACE(testing::Message() << "trial " << trial << ", " << n << " joints");
        const Exported e = Export(s);
        ASSERT_TRUE(e.ok) << e.log;
        ASSERT_EQ(ValidateSkeletonBlob(e.blob.data(), e.blob.size()), ErrNone);

        // Align the blob as a figure image would.
        std::vector<Joint> local(n);
        std::memcpy(static_cast<void*>(local.data()), e.blob.data() + Section(e.blob, 24),
                    sizeof(Joint) * n);
        // Eight 16-bit values make up one quad: four joints, each with its parent entry.
        std::vector<uint16_t> hierarchy(8 * At<uint16_t>(e.blob, 20));
        std::memcpy(hierarchy.data(), e.blob.data() + 64, 2 * hierarchy.size());
        // The fill value lies far from any expected element, so a joint the runtime never writes
        // fails the comparison instead of passing by chance.
        std::vector<float> world(12 * n, -99.0f);
        // The last argument counts pairs of joint and parent entry, not quads: 3 quads hold 24
        // values and give 12.
        CalcWorldJointMatrices(world.data(), local.data(), Joint(), hierarchy.data(),
                               uint32_t(hierarchy.size() / 2));
        const std::vector<M34> expected = ForwardKinematics(s);
        for (uint32_t j = 0; j < n; ++j) {
            for (int i = 0; i < 12; ++i) {
                // The runtime's twelve floats per joint are read as three rows of four, like M34.
                // Element 7 is row 1, column 3, the y translation.
                const double d = std::fabs(double(world[12 * j + i]) - expected[j].m[i / 4][i % 4]);
                worst = std::max(worst, d);
                ASSERT_LE(d, 1e-5) << "joint " << j << " element " << i;
            }
        }
    }
    RecordProperty("worst_error", std::to_string(worst));
}

// ---- Refusals -----------------------------------------------------------------------------

TEST(SkeletonExport, RefusalsLogAndAppendNothing) {
    // One refusal: spoil breaks a valid three-joint skeleton in a single way, and log is a piece
    // of text the message must contain, so a refusal for a different reason does not pass.
    struct Row {
        const char* name;
        std::function<void(Skeleton&)> spoil;
        const char* log;
    };
    // Finds the largest joint count whose animation ring still has the minimum number of slots.
    // Each step tests n + 1, so the loop stops when n fits and n + 1 does not. This relies on the
    // slots not rising again as joints are added.
    const uint32_t ringLimit = [] {
        uint32_t n = 1;
        while (AnimRingSlots(zorvoRenderContext::AnimeBufferSize(), n + 1, 0) >= AnimMinRingSlots)
            ++n;
        return n;
    }();
    // Rebuilds the whole skeleton as n roots, so all arrays match the count and the count alone
    // can be the reason for the refusal.
    auto resize = [](Skeleton& s, uint32_t n) { s = MakeSkeleton(std::vector<int32_t>(n, -1)); };
    const Row rows[] = {
        {"circular parents",
         [](Skeleton& s) {
             // Joints 0 and 1 are each other's parent and joint 2 hangs below them. There is no
             // root, so no joint can ever be placed.
             s.parents = {1, 0, 0};
         },
         "unable to construct skeleton hierarchy (circular dependency in parentage?)."},
        {"own parent", [](Skeleton& s) { s.parents[2] = 2; }, "circular dependency"},
        {"parent 99", [](Skeleton& s) { s.parents[1] = 99; }, "joint 1 has parent 99"},
        {"parent -2", [](Skeleton& s) { s.parents[2] = -2; }, "joint 2 has parent -2"},
        {"parent = numJoints", [](Skeleton& s) { s.parents[0] = 3; }, "joint 0 has parent 3"},
        {"no joints", [](Skeleton& s) { s = Skeleton(); }, "numJoints 0 out of range"},
        {"16384 joints", [&](Skeleton& s) { resize(s, 16384); }, "numJoints 16384 out of range"},
        {"more joints than the runtime poses", [&](Skeleton& s) { resize(s, ringLimit + 1); },
         "too many for the animation runtime"},
        {"short parents", [](Skeleton& s) { s.parents.pop_back(); }, "parents holds 2 entries"},
        {"short base pose", [](Skeleton& s) { s.basePose.pop_back(); }, "basePose holds 2"},
        {"short flags", [](Skeleton& s) { s.jointFlags.pop_back(); }, "jointFlags holds 2"},
        {"short hashes", [](Skeleton& s) { s.jointNameHashes.pop_back(); },
         "jointNameHashes holds 2"},
        {"long parents", [](Skeleton& s) { s.parents.push_back(-1); }, "parents holds 4"},
        {"more user channels than entries",
         [](Skeleton& s) {
             s.userChannels.resize(1);
             s.numUserChannels = 2;
         },
         "numUserChannels 2"},
        {"65536 user channels",
         [](Skeleton& s) {
             s.userChannels.resize(65536);
             s.numUserChannels = 65536;
         },
         "numUserChannels 65536"},
        {"second flag field over 3 bits",
         [](Skeleton& s) {
             // 8 is the first value that needs a fourth bit. Packed as it is, it would run into
             // the bits of the other field.
             s.userChannels = {{1, 2, 0, 8}};
             s.numUserChannels = 1;
         },
         "user channel 0 has flags (0, 8)"},
        {"first flag field over 5 bits",
         [](Skeleton& s) {
             // The first entry is valid, so the message has to name channel 1 and not merely the
             // start of the list. 32 is the first value beyond 5 bits.
             s.userChannels = {{1, 2, 0, 0}, {1, 2, 32, 0}};
             s.numUserChannels = 2;
         },
         "user channel 1 has flags (32, 0)"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Skeleton s = MakeSkeleton({-1, 0, 1});
        row.spoil(s);
        Figure figure;
        zorvoMemostream stream;
        // 16 bytes keep the stream aligned, so the alignment check cannot be what refuses the row.
        const uint8_t lead[16] = {1, 2, 3};
        stream.Write(lead, sizeof lead);
        testing::internal::CaptureStdout();
        const bool ok = SkeletonExport::ExportSkeleton(*figure, &stream, &s, nullptr, nullptr);
        const std::string log = testing::internal::GetCapturedStdout();
        EXPECT_FALSE(ok);
        EXPECT_NE(log.find(row.log), std::string::npos) << log;
        EXPECT_EQ(stream.Size(), 16u);
        // The write position is checked beside the size: a caller can go on writing after a
        // refusal as if the export had not been tried.
        EXPECT_EQ(stream.current, 16u);
    }

    // The boundaries themselves pass.
    {
        // ringLimit joints must pass where ringLimit + 1 was refused above, which pins the limit
        // from both sides.
        Skeleton s = MakeSkeleton(std::vector<int32_t>(ringLimit, -1));
        s.userChannels = {{1, 2, 31, 7}};
        s.numUserChannels = 0; // entries beyond the count are allowed and not written
        const Exported e = Export(s);
        ASSERT_TRUE(e.ok) << e.log;
        EXPECT_EQ(ValidateSkeletonBlob(e.blob.data(), e.blob.size()), ErrNone);
    }
    {
        Figure figure;
        // A missing stream and a missing skeleton must each give false rather than a crash.
        EXPECT_FALSE(SkeletonExport::ExportSkeleton(*figure, nullptr, nullptr, nullptr, nullptr));
        zorvoMemostream stream;
        EXPECT_FALSE(SkeletonExport::ExportSkeleton(*figure, &stream, nullptr, nullptr, nullptr));
        EXPECT_EQ(stream.Size(), 0u);
    }
}

TEST(SkeletonExport, AStreamNotOn16BytesIsRefusedUntouched) {
    Figure figure;
    Skeleton s = MakeSkeleton({-1});
    zorvoMemostream stream;
    const uint8_t lead[8] = {9};
    stream.Write(lead, sizeof lead);
    testing::internal::CaptureStdout();
    EXPECT_FALSE(SkeletonExport::ExportSkeleton(*figure, &stream, &s, nullptr, nullptr));
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_NE(log.find("Error AnimSkeleton SIMD Hierarchy must be aligned to a 16 byte boundary"),
              std::string::npos)
        << log;
    // The message text starts with a capital "Error", so this separate search checks the
    // lower-case marker that the logging adds.
    EXPECT_NE(log.find("error:"), std::string::npos);
    EXPECT_EQ(stream.Size(), 8u);
}

TEST(SkeletonExport, BuildSimdHierarchyOverASubset) {
    Figure figure;
    Skeleton s = MakeSkeleton({-1, 0, 1, 0});
    // Both parents, 1 and 0, lie outside the set {2, 3}, so both joints are ready at once and
    // share one quad. Joint 3, the last one, then fills slots 2 and 3 as well.
    std::vector<HierachyQuad> quads;
    // Joint 2's parent 1 is outside the set: 2 counts as placed under a joint placed elsewhere.
    ASSERT_TRUE(SkeletonExport::BuildSimdHierarchy(*figure, quads, &s, {2, 3}));
    ASSERT_EQ(quads.size(), 1u);
    EXPECT_EQ(quads[0].joints[0], 2);
    EXPECT_EQ(quads[0].parents[0], 1);
    EXPECT_EQ(quads[0].joints[1], 3);
    EXPECT_EQ(quads[0].joints[3], 3);
    EXPECT_EQ(quads[0].parents[3], 0);
    testing::internal::CaptureStdout();
    // Joint 7 does not exist in a skeleton of four, so the set is refused. The capture only keeps
    // the expected message out of the test output.
    EXPECT_FALSE(SkeletonExport::BuildSimdHierarchy(*figure, quads, &s, {0, 7}));
    testing::internal::GetCapturedStdout();
}

// ---- SaveSkeleton -------------------------------------------------------------------------

namespace {

// Points the static file root at a fresh temporary folder for each test and puts the old root back
// afterwards, so relative save names land in that folder and later tests are not affected.
class SaveSkeletonTest : public testing::Test {
protected:
    void SetUp() override {
        // The old root has to be read before it is replaced, since TearDown has no other way to
        // know it.
        oldRoot = zorvoFios::GetRoot();
        zorvoFios::SetRoot(dir.Path().c_str());
    }
    void TearDown() override { zorvoFios::SetRoot(oldRoot.c_str()); }

    // No temporary file of the writer is left in the folder.
    bool NoTemporaryFiles() const {
        // The search covers subfolders too, because a temporary file may be made beside a target
        // such as ro/target.
        for (const auto& entry : fs::recursive_directory_iterator(dir.Path()))
            if (entry.path().filename().string().find(".tmp") != std::string::npos) return false;
        return true;
    }

    // Saves while capturing stdout and returns the log, with the answer going through ok. Tests
    // use an empty log as the sign of a save without complaint.
    std::string Save(zorvoEditableFigure& figure, const char* path, bool* ok) {
        testing::internal::CaptureStdout();
        *ok = figure.SaveSkeleton(path);
        return testing::internal::GetCapturedStdout();
    }

    // A figure on one joint and the blob its skeleton saves as.
    void OneJoint(Figure& figure, std::string& blob) {
        // The expected blob comes from Export, which uses a figure and a stream of its own, so it
        // does not depend on the save being tested.
        figure->editSkeleton = new Skeleton(MakeSkeleton({-1}));
        const Exported e = Export(*figure->editSkeleton);
        blob.assign(e.blob.begin(), e.blob.end());
    }

    // Names are appended to Path() directly, so it has to end in a separator.
    test::TempDir dir;
    std::string oldRoot;
};

} // namespace

TEST_F(SaveSkeletonTest, WritesTheExportedBlobUnderTheGivenName) {
    Figure figure;
    figure->editSkeleton = new Skeleton(MakeSkeleton({-1, 0, 0, 1}));
    bool ok = false;
    const std::string log = Save(*figure, "skel", &ok);
    ASSERT_TRUE(ok) << log;
    const Exported e = Export(*figure->editSkeleton);
    const std::string bytes = ReadAll(dir.Path() + "skel");
    EXPECT_EQ(bytes, std::string(e.blob.begin(), e.blob.end()));
    // The name is used exactly as given, with no extension added.
    EXPECT_FALSE(fs::exists(dir.Path() + "skel.zorf"));
    EXPECT_TRUE(NoTemporaryFiles());

    // Saving again replaces the file with equal bytes.
    ASSERT_TRUE(figure->SaveSkeleton("skel"));
    EXPECT_EQ(ReadAll(dir.Path() + "skel"), bytes);
}

TEST_F(SaveSkeletonTest, WithoutJointsNothingIsWritten) {
    Figure figure;
    EXPECT_FALSE(figure->SaveSkeleton("none"));
    // A skeleton with no joints must be turned down just like a figure that was never given one.
    figure->editSkeleton = new Skeleton();
    EXPECT_FALSE(figure->SaveSkeleton("none"));
    EXPECT_FALSE(fs::exists(dir.Path() + "none"));
}

TEST_F(SaveSkeletonTest, RefusalsLeaveTheTargetByteIdentical) {
    const std::string old = "old skeleton bytes";
    struct Row {
        const char* name;
        std::string path;
        std::vector<int32_t> parents;
        const char* log;
    };
    const std::string prefix = dir.Path();
    // Resolved length: root + path; 259 characters fit.
    const size_t room = 259 - size_t(zorvoFios::RootLength());
    const Row rows[] = {
        {"export fails: circular parents", "target", {1, 0}, "circular dependency"},
        {"export fails: parent 99", "target", {-1, 99}, "has parent 99"},
        {"parent folder", "../target", {-1}, "Error: Cannot open file ../target for writing.\n"},
        {"backslash parent folder",
         "a\\..\\target",
         {-1},
         "Error: Cannot open file a\\..\\target for writing.\n"},
        {"empty path", "", {-1}, "Error: Cannot open file  for writing.\n"},
        {"one character too long", std::string(room + 1, 'x'), {-1}, "Error: Cannot open file"},
        {"missing folder", "missing/target", {-1}, "Error: Cannot open file missing/target"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Written again for each row, so every case starts from the same old bytes whatever the
        // row before it did.
        dir.WriteFile("target", old);
        Figure figure;
        figure->editSkeleton = new Skeleton(MakeSkeleton(row.parents));
        bool ok = true;
        const std::string log = Save(*figure, row.path.c_str(), &ok);
        EXPECT_FALSE(ok);
        EXPECT_NE(log.find(row.log), std::string::npos) << log;
        // The old file is checked even when the path does not name it directly, because a parent
        // folder or a backslash handled wrongly could still lead to it.
        EXPECT_EQ(ReadAll(prefix + "target"), old);
        EXPECT_TRUE(NoTemporaryFiles());
    }
    // The longest path that fits is written.
    Figure figure;
    figure->editSkeleton = new Skeleton(MakeSkeleton({-1}));
    const std::string longest(room, 'y');
    EXPECT_TRUE(figure->SaveSkeleton(longest.c_str()));
    EXPECT_EQ(ReadAll(prefix + longest).size(), 160u);
}

// A read-only file is refused; a writable file in a read-only folder (no temporary can be made
// there) is written in place.
TEST_F(SaveSkeletonTest, ReadOnlyFolderAndTarget) {
    Figure figure;
    std::string blob;
    OneJoint(figure, blob);
    // The target lies in a subfolder so that its folder's permissions can be changed without
    // touching the root of the test.
    const std::string target = dir.WriteFile("ro/target", "old");
    ::chmod(dir.Path().c_str(), 0755);
    // Saved from a child that runs as an unprivileged user when the test runs as root, so the
    // permission bits apply.
    const auto saveAnswers = [&](bool saved) {
        return test::RunInChild(test::ChildOptions{0, true}, [&] {
            // ok starts as the opposite of the expected answer, and the child reports 0 only if
            // both the answer and the log match. The parent sees nothing but that code.
            bool ok = !saved;
            const std::string log = Save(*figure, "ro/target", &ok);
            if (saved) return ok && log.empty() ? 0 : 1;
            return !ok && log.find("Error: Cannot open file ro/target for writing.\n") !=
                               std::string::npos
                       ? 0
                       : 1;
        });
    };
    ::chmod(target.c_str(), 0444);
    // Renaming a new file over the target would need write permission on the folder only, so the
    // refusal has to come from the permissions of the target itself.
    EXPECT_EQ(saveAnswers(false), 0) << "read-only target";
    EXPECT_EQ(ReadAll(target), "old");
    ::chmod(target.c_str(), 0666);
    ::chmod((dir.Path() + "ro").c_str(), 0555);
    // The target was opened up to 0666 because the child may run as a different user than the
    // file's owner. The folder at 0555 then rules out creating anything beside it.
    EXPECT_EQ(saveAnswers(true), 0) << "writable file in a read-only folder";
    EXPECT_EQ(ReadAll(target), blob);
    ::chmod((dir.Path() + "ro").c_str(), 0755);
    EXPECT_TRUE(NoTemporaryFiles());
}

TEST_F(SaveSkeletonTest, AWriteFailureKeepsTheOldFile) {
    dir.WriteFile("target", "old");
    // A child whose files may not grow past 64 bytes: the 160-byte blob fails with EFBIG.
    const int code = test::RunInChild(test::ChildOptions{64, false}, [&] {
        // The figure is built inside the child. The message expected here is "Cannot write", not
        // "Cannot open": the file opens normally and only the data beyond 64 bytes fails.
        Figure figure;
        figure->editSkeleton = new Skeleton(MakeSkeleton({-1}));
        bool ok = true;
        const std::string log = Save(*figure, "target", &ok);
        return !ok && log.find("Error: Cannot write file target.\n") != std::string::npos ? 0 : 1;
    });
    EXPECT_EQ(code, 0);
    EXPECT_EQ(ReadAll(dir.Path() + "target"), "old");
    EXPECT_TRUE(NoTemporaryFiles());
}

// What the save's name leads to is what the kernel's resolution of it opens, and it is never
// replaced by a file of the writer's own: a second hard link sees the blob; a link to a FIFO
// someone reads and one to a character device are written through and stay links to them; a
// FIFO nobody reads is refused with the open error, at once.
TEST_F(SaveSkeletonTest, HardLinksFifosAndDevicesKeepWhatTheyAre) {
    Figure figure;
    std::string blob;
    OneJoint(figure, blob);
    const std::string root = dir.Path();
    const std::string bones = dir.WriteFile("bones.bin", "old");
    // Two names for one file. If the save renamed a new file over alias.bin, bones.bin would keep
    // "old", so reading the blob through bones.bin shows that the file itself was written.
    ASSERT_EQ(::link(bones.c_str(), (root + "alias.bin").c_str()), 0);
    bool ok = false;
    EXPECT_EQ(Save(*figure, "alias.bin", &ok), "");
    EXPECT_TRUE(ok);
    EXPECT_EQ(ReadAll(bones), blob);
    EXPECT_EQ(ReadAll(root + "alias.bin"), blob);

    ASSERT_EQ(::mkfifo((root + "pipe").c_str(), 0644), 0);
    // The link's target is relative and is resolved from the folder the link is in.
    fs::create_symlink("pipe", root + "to-pipe.bin");
    {
        // The reader must be open before the save, as a FIFO without one is refused. The 160 bytes
        // fit into the pipe's buffer, so the save can finish before Take is called. Leaving the
        // scope removes the reader for the next check.
        test::FifoReader reader(root + "pipe");
        ASSERT_TRUE(reader.Opened());
        EXPECT_EQ(Save(*figure, "to-pipe.bin", &ok), "");
        EXPECT_TRUE(ok);
        EXPECT_EQ(reader.Take(), blob);
    }
    // Opening a FIFO for writing normally waits for a reader. With none left, the save has to
    // return with an error instead of hanging.
    EXPECT_NE(Save(*figure, "to-pipe.bin", &ok)
                  .find("Error: Cannot open file to-pipe.bin for writing.\n"),
              std::string::npos);
    EXPECT_FALSE(ok);
    EXPECT_TRUE(fs::is_fifo(root + "pipe"));
    EXPECT_TRUE(fs::is_symlink(root + "to-pipe.bin"));

    // Device 1, 3 is the null device on Linux. Creating a node needs privileges, and a mount may
    // forbid opening one even after it is made, so a trial open decides whether this case can run.
    const bool node = ::mknod((root + "null").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0;
    const int probe = node ? ::open((root + "null").c_str(), O_WRONLY | O_CLOEXEC) : -1;
    if (probe >= 0) {
        ::close(probe);
        fs::create_symlink("null", root + "discard.bin");
        EXPECT_EQ(Save(*figure, "discard.bin", &ok), "");
        EXPECT_TRUE(ok);
        struct stat st {};
        // lstat looks at the entry itself, so a regular file put in the node's place would be
        // noticed.
        ASSERT_EQ(::lstat((root + "null").c_str(), &st), 0);
        EXPECT_TRUE(S_ISCHR(st.st_mode) && st.st_rdev == makedev(1, 3));
        EXPECT_TRUE(fs::is_symlink(root + "discard.bin"));
    } else {
        std::printf("device node case skipped: no node that opens can be made here\n");
    }
    EXPECT_TRUE(NoTemporaryFiles());
}

// A link another user put in a shared sticky folder is followed only where the kernel's link
// protection (fs.protected_symlinks) lets it be.
TEST_F(SaveSkeletonTest, AnotherUsersLinkInAStickyFolderFollowsTheKernelsRule) {
    // Each condition the test cannot set up itself leads to a skip, not a failure: running as
    // root, a readable kernel setting and, further down, a change of the link's owner.
    if (::geteuid() != 0) GTEST_SKIP() << "giving a link to another user needs root";
    std::ifstream setting("/proc/sys/fs/protected_symlinks");
    int protectedLinks = -1;
    if (!(setting >> protectedLinks)) GTEST_SKIP() << "fs.protected_symlinks cannot be read";
    Figure figure;
    std::string blob;
    OneJoint(figure, blob);
    const std::string root = dir.Path();
    const std::string theirs = dir.WriteFile("private/bones.bin", "old");
    fs::create_directories(root + "shared");
    // The mode is set separately because the umask limits what create_directories gives. The
    // kernel's rule applies to folders that are both sticky and writable by all, hence 01777.
    ASSERT_EQ(::chmod((root + "shared").c_str(), 01777), 0);
    fs::create_symlink(theirs, root + "shared/bones.bin");
    // lchown changes the owner of the link, not of the file it leads to. The link then belongs
    // neither to the user who follows it nor to the owner of the folder, which is the case the
    // kernel refuses.
    if (::lchown((root + "shared/bones.bin").c_str(), 4321, 4321) != 0)
        GTEST_SKIP() << "the link cannot be given to user 4321: " << std::strerror(errno);
    bool ok = false;
    const std::string log = Save(*figure, "shared/bones.bin", &ok);
    // The expected result follows the setting of the machine: with protection on, the link must
    // not be followed and the old bytes stay. With 0 the save goes through to the private file.
    if (protectedLinks != 0) {
        EXPECT_FALSE(ok);
        EXPECT_NE(log.find("Error: Cannot open file shared/bones.bin for writing.\n"),
                  std::string::npos)
            << log;
        EXPECT_EQ(ReadAll(theirs), "old");
    } else {
        EXPECT_TRUE(ok) << log;
        EXPECT_EQ(ReadAll(theirs), blob);
    }
    EXPECT_TRUE(fs::is_symlink(root + "shared/bones.bin"));
    EXPECT_TRUE(NoTemporaryFiles());
}

// A name of 250 bytes is saved and saved over (the root is /tmp/ here, so the resolved path stays
// within 259 characters).
TEST_F(SaveSkeletonTest, ALongNameIsSaved) {
    Figure figure;
    std::string blob;
    OneJoint(figure, blob);
    // The process id keeps runs at the same time apart, since /tmp is shared with other programs.
    std::string name = "zorvo-save-" + std::to_string(::getpid()) + "-";
    // Linux allows 255 bytes for one file name, so only 5 are left here. A temporary name made by
    // adding a longer suffix to this one could not be created.
    name.resize(250, 'n');
    const std::string full = "/tmp/" + name;
    // Removes the file and resets the root even if the test stops early. The path is held by
    // reference, so full must be declared before cleanup in order to outlive it.
    struct Cleanup {
        const std::string& path;
        std::string root;
        ~Cleanup() {
            std::error_code ec;
            fs::remove(path, ec);
            zorvoFios::SetRoot(root.c_str());
        }
    } cleanup{full, dir.Path()};
    zorvoFios::SetRoot("/tmp/");
    // The first round creates the file and the second one replaces it, as the two may take
    // different paths in the writer.
    for (int save = 0; save < 2; ++save) {
        bool ok = false;
        EXPECT_EQ(Save(*figure, name.c_str(), &ok), "") << save;
        EXPECT_TRUE(ok) << save;
        EXPECT_EQ(ReadAll(full), blob) << save;
    }
    // Other programs keep files in /tmp too, so only names carrying this process's id are looked
    // for.
    for (const auto& entry : fs::directory_iterator("/tmp"))
        EXPECT_EQ(entry.path().filename().string().find(".zorvo-" + std::to_string(::getpid())),
                  std::string::npos)
            << entry.path();
}

// A save killed while it writes (the file size signal) leaves the old file and no temporary.
TEST_F(SaveSkeletonTest, AKilledSaveLeavesTheOldFileAlone) {
    dir.WriteFile("target", "old");
    // Unlike in the write failure test, SIGXFSZ keeps its deadly effect here: going past 64 bytes
    // ends the child in the middle of the write. No destructor runs then, so the writer gets no
    // chance to tidy up.
    const int signal = test::SignalEndingChild(64, [&] {
        Figure figure;
        figure->editSkeleton = new Skeleton(MakeSkeleton({-1}));
        figure->SaveSkeleton("target");
    });
    EXPECT_EQ(signal, SIGXFSZ);
    EXPECT_EQ(ReadAll(dir.Path() + "target"), "old");
    // The full listing is compared, which is stricter than NoTemporaryFiles: a leftover under any
    // name fails, not just one containing ".tmp".
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir.Path()))
        names.push_back(entry.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"target"});
}
