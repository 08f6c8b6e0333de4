/*
 * Evaluates a tree of animation blends into one skeleton pose and writes it out as world matrices,
 * with optional user channels and local joints. The tree is first flattened into a postfix list of
 * commands, so that children come before the blend that consumes them. The evaluator then runs the
 * list through three overlapping stages: fetch a header, fetch the frame set, execute. Poses live
 * on a stack held in a ring of slots behind the DMA buffers in the caller's work buffer, and spill
 * into an optional overflow area. When the buffers are too small or the tree yields no pose, the
 * skeleton's base pose is written instead.
 */
#include <zorvo/scene/anim/AnimationPipeline.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include <zorvo/scene/anim/AnimationSet.h>
#include <zorvo/scene/anim/detail/FrameSetDecoder.h>
#include <zorvo/scene/anim/JointMatrices.h>
#include <zorvo/scene/anim/KeptKeys.h>
#include <zorvo/scene/anim/detail/PoseBlend.h>
#include <zorvo/scene/anim/PoseBuffer.h>

namespace zorvo {

namespace {

// In these tables a child written 0x8000 + n is leaf n and 0x4000 + n is branch n, the two forms
// Flattener::Child takes apart. Entry 0 is the root, and a child branch has a higher index than
// its parent, so no table holds a cycle. The weights are all 0.0f and the arrays are const, so a
// tree with other weights needs a copy of its own.
const BlendTreeBranch kBranches1[] = {{3, 0x8000 + 0, 0x8000 + 1, 0, 0.0f, 0}};
const BlendTreeBranch kBranches2[] = {{3, 0x8000 + 0, 0x8000 + 1, 0, 0.0f, 0}};
// The first table with an entry whose leading value is 0. In these tables such an entry joins two
// leaves and stands after the entries that lead with 3. Its position is what the index triple of
// BlendTreeTemplates records, here branch 1, so reordering a table means changing the triple too.
const BlendTreeBranch kBranches3[] = {{3, 0x8000 + 0, 0x4000 + 1, 0, 0.0f, 0},
                                      {0, 0x8000 + 1, 0x8000 + 2, 0, 0.0f, 0}};
const BlendTreeBranch kBranches4[] = {{3, 0x8000 + 0, 0x8000 + 1, 0, 0.0f, 0}};
const BlendTreeBranch kBranches5[] = {{3, 0x8000 + 0, 0x4000 + 1, 0, 0.0f, 0},
                                      {3, 0x8000 + 1, 0x8000 + 2, 0, 0.0f, 0}};
const BlendTreeBranch kBranches6[] = {{3, 0x8000 + 0, 0x4000 + 1, 0, 0.0f, 0},
                                      {3, 0x8000 + 1, 0x8000 + 2, 0, 0.0f, 0}};
// Leaves are numbered in the order a left-to-right walk meets them, not in the order of the
// entries. Here the root joins leaf 0 with branch 1, branch 1 joins branch 2 with leaf 3, and
// branch 2 joins leaves 1 and 2. Leaf 3 therefore appears in an earlier entry than leaves 1 and 2.
const BlendTreeBranch kBranches7[] = {{3, 0x8000 + 0, 0x4000 + 1, 0, 0.0f, 0},
                                      {3, 0x4000 + 2, 0x8000 + 3, 0, 0.0f, 0},
                                      {0, 0x8000 + 1, 0x8000 + 2, 0, 0.0f, 0}};
const BlendTreeBranch kBranches8[] = {{3, 0x8000 + 0, 0x8000 + 1, 0, 0.0f, 0}};
const BlendTreeBranch kBranches9[] = {{3, 0x8000 + 0, 0x4000 + 1, 0, 0.0f, 0},
                                      {3, 0x8000 + 1, 0x8000 + 2, 0, 0.0f, 0}};
const BlendTreeBranch kBranches10[] = {{3, 0x8000 + 0, 0x4000 + 1, 0, 0.0f, 0},
                                       {3, 0x8000 + 1, 0x8000 + 2, 0, 0.0f, 0}};
const BlendTreeBranch kBranches11[] = {{3, 0x8000 + 0, 0x4000 + 1, 0, 0.0f, 0},
                                       {3, 0x4000 + 2, 0x8000 + 3, 0, 0.0f, 0},
                                       {0, 0x8000 + 1, 0x8000 + 2, 0, 0.0f, 0}};
const BlendTreeBranch kBranches12[] = {{3, 0x8000 + 0, 0x4000 + 1, 0, 0.0f, 0},
                                       {0, 0x8000 + 1, 0x8000 + 2, 0, 0.0f, 0}};
const BlendTreeBranch kBranches13[] = {{3, 0x8000 + 0, 0x4000 + 1, 0, 0.0f, 0},
                                       {3, 0x8000 + 1, 0x4000 + 2, 0, 0.0f, 0},
                                       {0, 0x8000 + 2, 0x8000 + 3, 0, 0.0f, 0}};
const BlendTreeBranch kBranches14[] = {{3, 0x8000 + 0, 0x4000 + 1, 0, 0.0f, 0},
                                       {3, 0x8000 + 1, 0x4000 + 2, 0, 0.0f, 0},
                                       {0, 0x8000 + 2, 0x8000 + 3, 0, 0.0f, 0}};
const BlendTreeBranch kBranches15[] = {{3, 0x8000 + 0, 0x4000 + 1, 0, 0.0f, 0},
                                       {3, 0x4000 + 2, 0x4000 + 3, 0, 0.0f, 0},
                                       {0, 0x8000 + 1, 0x8000 + 2, 0, 0.0f, 0},
                                       {0, 0x8000 + 3, 0x8000 + 4, 0, 0.0f, 0}};
const BlendTreeBranch kBranches16[] = {{3, 0x8000 + 0, 0x8000 + 1, 0, 0.0f, 0}};
const BlendTreeBranch kBranches17[] = {{3, 0x8000 + 0, 0x4000 + 1, 0, 0.0f, 0},
                                       {3, 0x8000 + 1, 0x8000 + 2, 0, 0.0f, 0}};
const BlendTreeBranch kBranches18[] = {{3, 0x8000 + 0, 0x4000 + 1, 0, 0.0f, 0},
                                       {3, 0x8000 + 1, 0x8000 + 2, 0, 0.0f, 0}};
const BlendTreeBranch kBranches19[] = {{3, 0x8000 + 0, 0x4000 + 1, 0, 0.0f, 0},
                                       {3, 0x4000 + 2, 0x8000 + 3, 0, 0.0f, 0},
                                       {0, 0x8000 + 1, 0x8000 + 2, 0, 0.0f, 0}};
const BlendTreeBranch kBranches20[] = {{3, 0x8000 + 0, 0x4000 + 1, 0, 0.0f, 0},
                                       {3, 0x8000 + 1, 0x8000 + 2, 0, 0.0f, 0}};
const BlendTreeBranch kBranches21[] = {{3, 0x8000 + 0, 0x4000 + 1, 0, 0.0f, 0},
                                       {3, 0x8000 + 1, 0x4000 + 2, 0, 0.0f, 0},
                                       {3, 0x8000 + 2, 0x8000 + 3, 0, 0.0f, 0}};
const BlendTreeBranch kBranches22[] = {{3, 0x8000 + 0, 0x4000 + 1, 0, 0.0f, 0},
                                       {3, 0x8000 + 1, 0x4000 + 2, 0, 0.0f, 0},
                                       {3, 0x8000 + 2, 0x8000 + 3, 0, 0.0f, 0}};
const BlendTreeBranch kBranches23[] = {{3, 0x8000 + 0, 0x4000 + 1, 0, 0.0f, 0},
                                       {3, 0x4000 + 2, 0x8000 + 4, 0, 0.0f, 0},
                                       {3, 0x4000 + 3, 0x8000 + 3, 0, 0.0f, 0},
                                       {0, 0x8000 + 1, 0x8000 + 2, 0, 0.0f, 0}};
const BlendTreeBranch kBranches24[] = {{3, 0x8000 + 0, 0x4000 + 1, 0, 0.0f, 0},
                                       {3, 0x8000 + 1, 0x8000 + 2, 0, 0.0f, 0}};
const BlendTreeBranch kBranches25[] = {{3, 0x8000 + 0, 0x4000 + 1, 0, 0.0f, 0},
                                       {3, 0x4000 + 2, 0x8000 + 3, 0, 0.0f, 0},
                                       {3, 0x8000 + 1, 0x8000 + 2, 0, 0.0f, 0}};
const BlendTreeBranch kBranches26[] = {{3, 0x8000 + 0, 0x4000 + 1, 0, 0.0f, 0},
                                       {3, 0x4000 + 2, 0x8000 + 3, 0, 0.0f, 0},
                                       {3, 0x8000 + 1, 0x8000 + 2, 0, 0.0f, 0}};
const BlendTreeBranch kBranches27[] = {{3, 0x8000 + 0, 0x4000 + 1, 0, 0.0f, 0},
                                       {3, 0x4000 + 2, 0x8000 + 4, 0, 0.0f, 0},
                                       {3, 0x4000 + 3, 0x8000 + 3, 0, 0.0f, 0},
                                       {0, 0x8000 + 1, 0x8000 + 2, 0, 0.0f, 0}};
const BlendTreeBranch kBranches28[] = {{3, 0x8000 + 0, 0x4000 + 1, 0, 0.0f, 0},
                                       {3, 0x4000 + 2, 0x8000 + 3, 0, 0.0f, 0},
                                       {0, 0x8000 + 1, 0x8000 + 2, 0, 0.0f, 0}};
const BlendTreeBranch kBranches29[] = {{3, 0x8000 + 0, 0x4000 + 1, 0, 0.0f, 0},
                                       {3, 0x4000 + 2, 0x8000 + 4, 0, 0.0f, 0},
                                       {3, 0x8000 + 1, 0x4000 + 3, 0, 0.0f, 0},
                                       {0, 0x8000 + 2, 0x8000 + 3, 0, 0.0f, 0}};
const BlendTreeBranch kBranches30[] = {{3, 0x8000 + 0, 0x4000 + 1, 0, 0.0f, 0},
                                       {3, 0x4000 + 2, 0x8000 + 4, 0, 0.0f, 0},
                                       {3, 0x8000 + 1, 0x4000 + 3, 0, 0.0f, 0},
                                       {0, 0x8000 + 2, 0x8000 + 3, 0, 0.0f, 0}};
const BlendTreeBranch kBranches31[] = {{3, 0x8000 + 0, 0x4000 + 1, 0, 0.0f, 0},
                                       {3, 0x4000 + 2, 0x8000 + 5, 0, 0.0f, 0},
                                       {3, 0x4000 + 3, 0x4000 + 4, 0, 0.0f, 0},
                                       {0, 0x8000 + 1, 0x8000 + 2, 0, 0.0f, 0},
                                       {0, 0x8000 + 3, 0x8000 + 4, 0, 0.0f, 0}};
const BlendTreeBranch kBranches32[] = {{3, 0x8000 + 0, 0x8000 + 1, 0, 0.0f, 0}};
const BlendTreeBranch kBranches33[] = {{3, 0x8000 + 0, 0x4000 + 1, 0, 0.0f, 0},
                                       {3, 0x8000 + 1, 0x8000 + 2, 0, 0.0f, 0}};
const BlendTreeBranch kBranches34[] = {{3, 0x8000 + 0, 0x4000 + 1, 0, 0.0f, 0},
                                       {3, 0x8000 + 1, 0x8000 + 2, 0, 0.0f, 0}};
const BlendTreeBranch kBranches35[] = {{3, 0x8000 + 0, 0x4000 + 1, 0, 0.0f, 0},
                                       {3, 0x4000 + 2, 0x8000 + 3, 0, 0.0f, 0},
                                       {0, 0x8000 + 1, 0x8000 + 2, 0, 0.0f, 0}};
const BlendTreeBranch kBranches36[] = {{3, 0x8000 + 0, 0x4000 + 1, 0, 0.0f, 0},
                                       {3, 0x8000 + 1, 0x8000 + 2, 0, 0.0f, 0}};
const BlendTreeBranch kBranches37[] = {{3, 0x8000 + 0, 0x4000 + 1, 0, 0.0f, 0},
                                       {3, 0x4000 + 2, 0x8000 + 3, 0, 0.0f, 0},
                                       {3, 0x8000 + 1, 0x8000 + 2, 0, 0.0f, 0}};
const BlendTreeBranch kBranches38[] = {{3, 0x8000 + 0, 0x4000 + 1, 0, 0.0f, 0},
                                       {3, 0x4000 + 2, 0x8000 + 3, 0, 0.0f, 0},
                                       {3, 0x8000 + 1, 0x8000 + 2, 0, 0.0f, 0}};
const BlendTreeBranch kBranches39[] = {{3, 0x8000 + 0, 0x4000 + 1, 0, 0.0f, 0},
                                       {3, 0x4000 + 2, 0x8000 + 4, 0, 0.0f, 0},
                                       {3, 0x4000 + 3, 0x8000 + 3, 0, 0.0f, 0},
                                       {0, 0x8000 + 1, 0x8000 + 2, 0, 0.0f, 0}};
const BlendTreeBranch kBranches40[] = {{3, 0x8000 + 0, 0x4000 + 1, 0, 0.0f, 0},
                                       {3, 0x8000 + 1, 0x8000 + 2, 0, 0.0f, 0}};
const BlendTreeBranch kBranches41[] = {{3, 0x8000 + 0, 0x4000 + 1, 0, 0.0f, 0},
                                       {3, 0x4000 + 2, 0x8000 + 3, 0, 0.0f, 0},
                                       {3, 0x8000 + 1, 0x8000 + 2, 0, 0.0f, 0}};
const BlendTreeBranch kBranches42[] = {{3, 0x8000 + 0, 0x4000 + 1, 0, 0.0f, 0},
                                       {3, 0x4000 + 2, 0x8000 + 3, 0, 0.0f, 0},
                                       {3, 0x8000 + 1, 0x8000 + 2, 0, 0.0f, 0}};
const BlendTreeBranch kBranches43[] = {{3, 0x8000 + 0, 0x4000 + 1, 0, 0.0f, 0},
                                       {3, 0x4000 + 2, 0x8000 + 4, 0, 0.0f, 0},
                                       {3, 0x4000 + 3, 0x8000 + 3, 0, 0.0f, 0},
                                       {0, 0x8000 + 1, 0x8000 + 2, 0, 0.0f, 0}};
const BlendTreeBranch kBranches44[] = {{3, 0x8000 + 0, 0x4000 + 1, 0, 0.0f, 0},
                                       {3, 0x4000 + 2, 0x8000 + 3, 0, 0.0f, 0},
                                       {0, 0x8000 + 1, 0x8000 + 2, 0, 0.0f, 0}};
const BlendTreeBranch kBranches45[] = {{3, 0x8000 + 0, 0x4000 + 1, 0, 0.0f, 0},
                                       {3, 0x4000 + 2, 0x8000 + 4, 0, 0.0f, 0},
                                       {3, 0x8000 + 1, 0x4000 + 3, 0, 0.0f, 0},
                                       {0, 0x8000 + 2, 0x8000 + 3, 0, 0.0f, 0}};
const BlendTreeBranch kBranches46[] = {{3, 0x8000 + 0, 0x4000 + 1, 0, 0.0f, 0},
                                       {3, 0x4000 + 2, 0x8000 + 4, 0, 0.0f, 0},
                                       {3, 0x8000 + 1, 0x4000 + 3, 0, 0.0f, 0},
                                       {0, 0x8000 + 2, 0x8000 + 3, 0, 0.0f, 0}};
const BlendTreeBranch kBranches47[] = {{3, 0x8000 + 0, 0x4000 + 1, 0, 0.0f, 0},
                                       {3, 0x4000 + 2, 0x8000 + 5, 0, 0.0f, 0},
                                       {3, 0x4000 + 3, 0x4000 + 4, 0, 0.0f, 0},
                                       {0, 0x8000 + 1, 0x8000 + 2, 0, 0.0f, 0},
                                       {0, 0x8000 + 3, 0x8000 + 4, 0, 0.0f, 0}};
const BlendTreeBranch kBranches48[] = {{3, 0x8000 + 0, 0x4000 + 1, 0, 0.0f, 0},
                                       {0, 0x8000 + 1, 0x8000 + 2, 0, 0.0f, 0}};
const BlendTreeBranch kBranches49[] = {{3, 0x8000 + 0, 0x4000 + 1, 0, 0.0f, 0},
                                       {3, 0x8000 + 1, 0x4000 + 2, 0, 0.0f, 0},
                                       {0, 0x8000 + 2, 0x8000 + 3, 0, 0.0f, 0}};
const BlendTreeBranch kBranches50[] = {{3, 0x8000 + 0, 0x4000 + 1, 0, 0.0f, 0},
                                       {3, 0x8000 + 1, 0x4000 + 2, 0, 0.0f, 0},
                                       {0, 0x8000 + 2, 0x8000 + 3, 0, 0.0f, 0}};
const BlendTreeBranch kBranches51[] = {{3, 0x8000 + 0, 0x4000 + 1, 0, 0.0f, 0},
                                       {3, 0x4000 + 2, 0x4000 + 3, 0, 0.0f, 0},
                                       {0, 0x8000 + 1, 0x8000 + 2, 0, 0.0f, 0},
                                       {0, 0x8000 + 3, 0x8000 + 4, 0, 0.0f, 0}};
const BlendTreeBranch kBranches52[] = {{3, 0x8000 + 0, 0x4000 + 1, 0, 0.0f, 0},
                                       {3, 0x8000 + 1, 0x4000 + 2, 0, 0.0f, 0},
                                       {0, 0x8000 + 2, 0x8000 + 3, 0, 0.0f, 0}};
const BlendTreeBranch kBranches53[] = {{3, 0x8000 + 0, 0x4000 + 1, 0, 0.0f, 0},
                                       {3, 0x4000 + 2, 0x4000 + 3, 0, 0.0f, 0},
                                       {3, 0x8000 + 1, 0x8000 + 2, 0, 0.0f, 0},
                                       {0, 0x8000 + 3, 0x8000 + 4, 0, 0.0f, 0}};
const BlendTreeBranch kBranches54[] = {{3, 0x8000 + 0, 0x4000 + 1, 0, 0.0f, 0},
                                       {3, 0x4000 + 2, 0x4000 + 3, 0, 0.0f, 0},
                                       {3, 0x8000 + 1, 0x8000 + 2, 0, 0.0f, 0},
                                       {0, 0x8000 + 3, 0x8000 + 4, 0, 0.0f, 0}};
const BlendTreeBranch kBranches55[] = {{3, 0x8000 + 0, 0x4000 + 1, 0, 0.0f, 0},
                                       {3, 0x4000 + 2, 0x4000 + 4, 0, 0.0f, 0},
                                       {3, 0x4000 + 3, 0x8000 + 3, 0, 0.0f, 0},
                                       {0, 0x8000 + 1, 0x8000 + 2, 0, 0.0f, 0},
                                       {0, 0x8000 + 4, 0x8000 + 5, 0, 0.0f, 0}};
const BlendTreeBranch kBranches56[] = {{3, 0x8000 + 0, 0x4000 + 1, 0, 0.0f, 0},
                                       {3, 0x8000 + 1, 0x4000 + 2, 0, 0.0f, 0},
                                       {0, 0x8000 + 2, 0x8000 + 3, 0, 0.0f, 0}};
const BlendTreeBranch kBranches57[] = {{3, 0x8000 + 0, 0x4000 + 1, 0, 0.0f, 0},
                                       {3, 0x4000 + 2, 0x4000 + 3, 0, 0.0f, 0},
                                       {3, 0x8000 + 1, 0x8000 + 2, 0, 0.0f, 0},
                                       {0, 0x8000 + 3, 0x8000 + 4, 0, 0.0f, 0}};
const BlendTreeBranch kBranches58[] = {{3, 0x8000 + 0, 0x4000 + 1, 0, 0.0f, 0},
                                       {3, 0x4000 + 2, 0x4000 + 3, 0, 0.0f, 0},
                                       {3, 0x8000 + 1, 0x8000 + 2, 0, 0.0f, 0},
                                       {0, 0x8000 + 3, 0x8000 + 4, 0, 0.0f, 0}};
const BlendTreeBranch kBranches59[] = {{3, 0x8000 + 0, 0x4000 + 1, 0, 0.0f, 0},
                                       {3, 0x4000 + 2, 0x4000 + 4, 0, 0.0f, 0},
                                       {3, 0x4000 + 3, 0x8000 + 3, 0, 0.0f, 0},
                                       {0, 0x8000 + 1, 0x8000 + 2, 0, 0.0f, 0},
                                       {0, 0x8000 + 4, 0x8000 + 5, 0, 0.0f, 0}};
const BlendTreeBranch kBranches60[] = {{3, 0x8000 + 0, 0x4000 + 1, 0, 0.0f, 0},
                                       {3, 0x4000 + 2, 0x4000 + 3, 0, 0.0f, 0},
                                       {0, 0x8000 + 1, 0x8000 + 2, 0, 0.0f, 0},
                                       {0, 0x8000 + 3, 0x8000 + 4, 0, 0.0f, 0}};
const BlendTreeBranch kBranches61[] = {{3, 0x8000 + 0, 0x4000 + 1, 0, 0.0f, 0},
                                       {3, 0x4000 + 2, 0x4000 + 4, 0, 0.0f, 0},
                                       {3, 0x8000 + 1, 0x4000 + 3, 0, 0.0f, 0},
                                       {0, 0x8000 + 2, 0x8000 + 3, 0, 0.0f, 0},
                                       {0, 0x8000 + 4, 0x8000 + 5, 0, 0.0f, 0}};
const BlendTreeBranch kBranches62[] = {{3, 0x8000 + 0, 0x4000 + 1, 0, 0.0f, 0},
                                       {3, 0x4000 + 2, 0x4000 + 4, 0, 0.0f, 0},
                                       {3, 0x8000 + 1, 0x4000 + 3, 0, 0.0f, 0},
                                       {0, 0x8000 + 2, 0x8000 + 3, 0, 0.0f, 0},
                                       {0, 0x8000 + 4, 0x8000 + 5, 0, 0.0f, 0}};
// The largest table: 6 branches over leaves 0 to 6. Without mirror flags it flattens to 7 samples
// and 6 blends, 13 commands in all, since a full binary tree has one leaf more than it has
// branches.
const BlendTreeBranch kBranches63[] = {
    {3, 0x8000 + 0, 0x4000 + 1, 0, 0.0f, 0}, {3, 0x4000 + 2, 0x4000 + 5, 0, 0.0f, 0},
    {3, 0x4000 + 3, 0x4000 + 4, 0, 0.0f, 0}, {0, 0x8000 + 1, 0x8000 + 2, 0, 0.0f, 0},
    {0, 0x8000 + 3, 0x8000 + 4, 0, 0.0f, 0}, {0, 0x8000 + 5, 0x8000 + 6, 0, 0.0f, 0}};

} // namespace

// The columns are the leaf count, the branch count, three branch indices and the branch table. The
// branch count equals the number of set bits in the entry's index and the leaf count is one more:
// entry 21 is binary 010101, so 3 branches and 4 leaves. An index slot is filled when both bits of
// its pair are set (bits 0-1, 2-3, 4-5) and names the branch that leads with 0, else it is -1.
// Entry 51 is binary 110011 and holds {2, -1, 3}. Entry 0 has no branches, hence the null table
// and a lone leaf.
const BlendTreeTemplate BlendTreeTemplates[64] = {
    {1, 0, {-1, -1, -1}, nullptr},     {2, 1, {-1, -1, -1}, kBranches1},
    {2, 1, {-1, -1, -1}, kBranches2},  {3, 2, {1, -1, -1}, kBranches3},
    {2, 1, {-1, -1, -1}, kBranches4},  {3, 2, {-1, -1, -1}, kBranches5},
    {3, 2, {-1, -1, -1}, kBranches6},  {4, 3, {2, -1, -1}, kBranches7},
    {2, 1, {-1, -1, -1}, kBranches8},  {3, 2, {-1, -1, -1}, kBranches9},
    {3, 2, {-1, -1, -1}, kBranches10}, {4, 3, {2, -1, -1}, kBranches11},
    {3, 2, {-1, 1, -1}, kBranches12},  {4, 3, {-1, 2, -1}, kBranches13},
    {4, 3, {-1, 2, -1}, kBranches14},  {5, 4, {2, 3, -1}, kBranches15},
    {2, 1, {-1, -1, -1}, kBranches16}, {3, 2, {-1, -1, -1}, kBranches17},
    {3, 2, {-1, -1, -1}, kBranches18}, {4, 3, {2, -1, -1}, kBranches19},
    {3, 2, {-1, -1, -1}, kBranches20}, {4, 3, {-1, -1, -1}, kBranches21},
    {4, 3, {-1, -1, -1}, kBranches22}, {5, 4, {3, -1, -1}, kBranches23},
    {3, 2, {-1, -1, -1}, kBranches24}, {4, 3, {-1, -1, -1}, kBranches25},
    {4, 3, {-1, -1, -1}, kBranches26}, {5, 4, {3, -1, -1}, kBranches27},
    {4, 3, {-1, 2, -1}, kBranches28},  {5, 4, {-1, 3, -1}, kBranches29},
    {5, 4, {-1, 3, -1}, kBranches30},  {6, 5, {3, 4, -1}, kBranches31},
    {2, 1, {-1, -1, -1}, kBranches32}, {3, 2, {-1, -1, -1}, kBranches33},
    {3, 2, {-1, -1, -1}, kBranches34}, {4, 3, {2, -1, -1}, kBranches35},
    {3, 2, {-1, -1, -1}, kBranches36}, {4, 3, {-1, -1, -1}, kBranches37},
    {4, 3, {-1, -1, -1}, kBranches38}, {5, 4, {3, -1, -1}, kBranches39},
    {3, 2, {-1, -1, -1}, kBranches40}, {4, 3, {-1, -1, -1}, kBranches41},
    {4, 3, {-1, -1, -1}, kBranches42}, {5, 4, {3, -1, -1}, kBranches43},
    {4, 3, {-1, 2, -1}, kBranches44},  {5, 4, {-1, 3, -1}, kBranches45},
    {5, 4, {-1, 3, -1}, kBranches46},  {6, 5, {3, 4, -1}, kBranches47},
    {3, 2, {-1, -1, 1}, kBranches48},  {4, 3, {-1, -1, 2}, kBranches49},
    {4, 3, {-1, -1, 2}, kBranches50},  {5, 4, {2, -1, 3}, kBranches51},
    {4, 3, {-1, -1, 2}, kBranches52},  {5, 4, {-1, -1, 3}, kBranches53},
    {5, 4, {-1, -1, 3}, kBranches54},  {6, 5, {3, -1, 4}, kBranches55},
    {4, 3, {-1, -1, 2}, kBranches56},  {5, 4, {-1, -1, 3}, kBranches57},
    {5, 4, {-1, -1, 3}, kBranches58},  {6, 5, {3, -1, 4}, kBranches59},
    {5, 4, {-1, 2, 3}, kBranches60},   {6, 5, {-1, 3, 4}, kBranches61},
    {6, 5, {-1, 3, 4}, kBranches62},   {7, 6, {3, 4, 5}, kBranches63},
};

namespace {

// Writes the command list by recursion. Each visit to a branch emits its children first and its
// blend after them, which is the order a stack machine needs. The return values count the poses
// that each subtree leaves on the stack, and a blend carries that count as its input count, so the
// evaluator can tell a complete pair from a branch with a missing child.
class Flattener {
public:
    // Borrows the arrays and owns none of them. Null pointers are not checked here;
    // FlattenBlendTree sets a count to 0 when its array is null, and the index checks in Child
    // then keep the pointer from being used.
    Flattener(const BlendTreeBranch* branches, uint32_t numBranches, const BlendTreeLeaf* leaves,
              uint32_t numLeaves, BlendCommand* commands, uint32_t capacity)
        : branches_(branches), numBranches_(numBranches), leaves_(leaves), numLeaves_(numLeaves),
          commands_(commands), capacity_(capacity) {}

    uint32_t Count() const { return count_; }

    // Emits a child; returns the number of poses it leaves on the stack (0 or 1).
    uint32_t Child(uint16_t child, uint32_t depth) {
        // The leaf tag is tested first, so a child with both tag bits set counts as a leaf. An
        // index outside the leaf array emits nothing and reports 0 poses, which the parent's blend
        // sees as a missing input.
        if (child & BlendTreeBranch::ChildLeaf) {
            const uint32_t index = child & 0x7FFFu;
            return index < numLeaves_ ? Leaf(index) : 0;
        }
        // The branch index keeps only the 14 bits below the two tag bits. Depth grows by one for
        // each branch entered and is left unchanged for leaves, because Branch compares it with
        // the number of branches.
        if (child & BlendTreeBranch::ChildBranch) {
            const uint32_t index = child & 0x3FFFu;
            return index < numBranches_ ? Branch(index, depth + 1) : 0;
        }
        // A child with neither tag bit is an absent child and gives no pose.
        return 0;
    }

    uint32_t Leaf(uint32_t index) {
        // The index is not checked here: Child has compared it with the leaf count, and
        // FlattenBlendTree asks for leaf 0 only when there is at least one leaf.
        const BlendTreeLeaf& leaf = leaves_[index];
        const uint16_t type = (leaf.flags & BlendTreeLeaf::FlagPoseLeaves) ? BlendCommandCopyPose
                                                                           : BlendCommandSample;
        if (!Emit(type, 1, &leaf)) return 0;
        // The mirror command works on the pose already on top, so it has 0 inputs and leaves the
        // returned count at 1. If there is no room for it, the leaf's own command still stands.
        if (leaf.flags & BlendTreeLeaf::FlagMirror) Emit(BlendCommandMirror, 0, nullptr);
        return 1;
    }

    // A chain deeper than the branch count revisits a branch: stop there.
    uint32_t Branch(uint32_t index, uint32_t depth) {
        // The root is entered at depth 1, so with n branches a path without repeats reaches depth
        // n at most. With 2 branches where branch 1 names itself, branch 0 runs at depth 1, branch
        // 1 at depth 2, and the next visit at depth 3 returns 0 poses.
        if (depth > numBranches_) return 0;
        const BlendTreeBranch& branch = branches_[index];
        const uint32_t poses = Child(branch.left, depth) + Child(branch.right, depth);
        // The blend is emitted even when a child is missing. With 2 poses it joins them into one;
        // with 1 the evaluator skips it and that single pose passes upwards; with 0 nothing is on
        // the stack. This is why the return value is 1 for any non-zero count.
        if (!Emit(BlendCommandBlend, static_cast<uint16_t>(poses), &branch)) return 0;
        if (branch.flags & BlendTreeBranch::FlagMirror) Emit(BlendCommandMirror, 0, nullptr);
        return poses ? 1 : 0;
    }

private:
    bool Emit(uint16_t type, uint16_t inputs, const void* node) {
        // The count never goes down, so once the list is full every later command is refused as
        // well. The list then holds a prefix of the full sequence, without gaps.
        if (count_ >= capacity_) return false;
        commands_[count_++] = {type, inputs, node};
        return true;
    }

    const BlendTreeBranch* branches_;
    uint32_t numBranches_;
    const BlendTreeLeaf* leaves_;
    uint32_t numLeaves_;
    BlendCommand* commands_;
    uint32_t capacity_;
    uint32_t count_ = 0;
};

// State of one command between its three stages; FetchHeader starts it (LeafJob{}: all zero).
struct LeafJob {
    bool valid;            // header copied with the right tag
    // Null when the leaf has no animation; FetchFrameSet then returns without a message and
    // Execute pushes the base pose.
    const uint8_t* header; // header copy in the command's DMA buffer (or the blob)
    // Frame-set copy (or the blob's set), null without animated data.
    const uint8_t* frameSet;
    // The leaf's kept keys' immutable blob, read in place: `header` is the blob and `frameSet`
    // its set setIndex, with the bytes and the alignment the copies would have.
    bool inPlace;
    // Index into the blob's frame-set arrays as found by the search in FetchFrameSet. The decoders
    // of kept keys take it alongside the set's bytes.
    uint32_t setIndex;
    uint32_t numIntraFrames;
    // Whole frames from the start of the set, from 0 to numIntraFrames inclusive.
    uint32_t a;
    // Fraction from frame a towards the next, below 1 except past the set's end, where
    // FetchFrameSet pins it to 1. With 3 intra frames, 2.25 frames into the set gives a = 2 and t
    // = 0.25, while 5 frames in gives a = 3 and t = 1.
    float t;
};

// Printed for a wrong tag and also for a header part shorter than the fixed header, since
// FetchFrameSet handles both in one test.
const char kWrongTagMessage[] = "anim: unexpected animation tag\n";

// A stack machine over pose buffers. Run drives the commands, Push and Pop move the top around the
// ring and trade poses with the overflow area, and Execute fills or blends the slots at the top.
// Skeleton, work buffer and overflow area are borrowed and must outlive the object, as must the
// pointer from Top, which refers to the ring itself.
class Evaluator {
public:
    // numSlots must be at least 1, because slot numbers are taken modulo it. The top starts at the
    // last slot so that the first Push wraps round to slot 0. The layout is built from the joint
    // and channel counts, so these members must stay declared before it: members are initialised
    // in order of declaration.
    Evaluator(const AnimSkeleton* skeleton, uint8_t* work, uint32_t numSlots, uint8_t* overflow,
              uint32_t numOverflow)
        : skeleton_(skeleton), numJoints_(AnimSkeleton::NumJoints(skeleton)),
          numUser_(AnimSkeleton::NumUserChannels(skeleton)),
          layout_(PoseBuffer::Layout(numJoints_, numUser_)), ring_(work + AnimDmaBuffersSize),
          numSlots_(numSlots), top_(numSlots - 1), overflow_(overflow), numOverflow_(numOverflow) {
        // The three DMA buffers lie back to back at the start of the work buffer and the ring
        // begins at AnimDmaBuffersSize, the same offset that AnimRingSlots subtracts when it
        // counts slots.
        for (uint32_t i = 0; i < 3; ++i) dma_[i] = work + i * AnimDmaBufferSize;
        userFlags_ = AnimSkeleton::Section(skeleton, &AnimSkeleton::offsetUserChannelFlagsArray);
    }

    void Run(const BlendCommand* commands, uint32_t count);
    uint32_t Depth() const { return depth_; }
    // Meaningful only while Depth is not 0; on an empty stack it is the address of a slot that
    // holds no result.
    void* Top() { return Slot(top_); }
    void Pop();
    const PoseBuffer& Layout() const { return layout_; }

private:
    // The index is widened to size_t before the multiplication, so a large ring does not wrap in
    // 32 bits.
    void* Slot(uint32_t i) { return ring_ + size_t{i} * layout_.size; }
    void Push();
    void FetchHeader(const BlendCommand& command, uint32_t buffer, LeafJob& job);
    void FetchFrameSet(const BlendCommand& command, uint32_t buffer, LeafJob& job);
    void Execute(const BlendCommand& command, const LeafJob& job);
    void SetWeights(const BlendTreeLeaf& leaf, const LeafJob& job, void* pose);
    void Sample(const BlendTreeLeaf& leaf, const LeafJob& job, void* pose);
    // The base pose's joints and user values 0, and with the flags word 0.
    void FillBaseJoints(void* pose);
    void FillBasePose(void* pose);

    const AnimSkeleton* skeleton_;
    uint32_t numJoints_;
    uint32_t numUser_;
    PoseBuffer layout_;
    const uint8_t* userFlags_ = nullptr;
    // One buffer for each stage in flight; a command keeps its buffer from the header fetch to the
    // end of its execution.
    uint8_t* dma_[3];
    uint8_t* ring_;
    uint32_t numSlots_;
    uint32_t top_;
    // Counts live poses including those spilled, so it can exceed numSlots_, whereas top_ stays
    // within the ring.
    uint32_t depth_ = 0;
    uint8_t* overflow_;
    // Capacity in whole poses, not bytes.
    uint32_t numOverflow_;
};

void Evaluator::Push() {
    // Spilling is done one push ahead. When the ring becomes full, the slot after the top holds
    // the oldest pose still in the ring, and the next push would overwrite it, so it is saved now.
    // With 4 slots, the fourth push fills slot 3 and copies slot 0 to overflow pose 0; the fifth
    // push reuses slot 0 and copies slot 1 to overflow pose 1.
    top_ = (top_ + 1) % numSlots_;
    ++depth_;
    // The depth test comes first so that the unsigned subtraction cannot wrap. At the deepest
    // level allowed there is no overflow pose left and the copy is skipped, which loses nothing
    // because ProcessBlendTree admits no tree that pushes further.
    if (depth_ >= numSlots_ && depth_ - numSlots_ < numOverflow_ && overflow_)
        std::memcpy(overflow_ + size_t{depth_ - numSlots_} * layout_.size,
                    Slot((top_ + 1) % numSlots_), layout_.size);
}

void Evaluator::Pop() {
    if (depth_ == 0) return;
    // The reverse of the spill in Push: the slot being vacated gets back the pose that it held
    // before it was reused. With 4 slots at depth 5 the top is slot 0, and popping restores
    // overflow pose 0 into it before the top moves back to slot 3. The popped pose is gone after
    // this, so its contents must be used beforehand.
    if (depth_ > numSlots_ && depth_ - numSlots_ - 1 < numOverflow_ && overflow_)
        std::memcpy(Slot(top_), overflow_ + size_t{depth_ - numSlots_ - 1} * layout_.size,
                    layout_.size);
    top_ = top_ == 0 ? numSlots_ - 1 : top_ - 1;
    --depth_;
}

void Evaluator::FillBaseJoints(void* pose) {
    // Writes every joint and every user value, so nothing of an earlier pose in this ring slot
    // survives except the weights and the flags word.
    std::memcpy(static_cast<void*>(layout_.Joints(pose)), AnimSkeleton::BasePose(skeleton_),
                size_t{numJoints_} * sizeof(Joint));
    std::memset(layout_.User(pose), 0, size_t{numUser_} * sizeof(float));
}

void Evaluator::FillBasePose(void* pose) {
    FillBaseJoints(pose);
    // A zero flags word has neither the joint-weight nor the user-weight bit, so the stale bytes
    // in the weight area are not announced as weights.
    layout_.FlagsWord(pose) = 0;
}

void Evaluator::SetWeights(const BlendTreeLeaf& leaf, const LeafJob& job, void* pose) {
    const AnimationSet h = AnimationSet::ReadHeader(job.header);
    // Without a weight array the flags word stays at the 0 that Execute stored before this call,
    // and the weight area is left as it was.
    if (h.sizeJointsWeightArray == 0) return;
    // A non-zero address in the header is used directly; otherwise the array is found by its
    // offset in the leaf's source blob. The header copy would not do as a base here, since it
    // holds no more than the requested header part.
    const uint8_t* weights =
        h.eaUserJointWeightArray
            ? reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(h.eaUserJointWeightArray))
            : static_cast<const uint8_t*>(leaf.animation) + h.offsetJointsWeightArray;
    // A blob bound to another skeleton may carry more weights than the pose has room for.
    uint8_t* area = layout_.JointWeights(pose);
    // The whole area is set to 255 first, so joints beyond the end of a short array get that value
    // rather than old data. With 20 bytes of weights and an area of 32, bytes 20 to 31 stay 255;
    // with 40 bytes of weights only the first 32 are taken.
    std::memset(area, 255, layout_.weightAreaBytes);
    std::memcpy(area, weights, std::min(h.sizeJointsWeightArray, layout_.weightAreaBytes));
    layout_.FlagsWord(pose) = PoseBuffer::HasJointWeights | PoseBuffer::HasUserWeights;
}

void Evaluator::Sample(const BlendTreeLeaf& leaf, const LeafJob& job, void* pose) {
    Joint* joints = layout_.Joints(pose);
    float* user = layout_.User(pose);
    // A kept pose of the keys' immutable blob writes every field its channels name: the base pose
    // fills the others alone.
    const Joint* base = AnimSkeleton::BasePose(skeleton_);
    // The two decoders of kept keys are tried in turn, and only for a set read in place. If
    // neither accepts, the code below starts afresh. leaf.keys can be dereferenced here because
    // FetchHeader sets inPlace only for a leaf with keys.
    if (job.inPlace && job.frameSet &&
        (DecodeFrameSetKeptHeld(joints, numJoints_, user, numUser_, job.header, job.setIndex,
                                job.numIntraFrames, job.a, job.t, *leaf.keys, base) ||
         DecodeFrameSetKept(joints, numJoints_, user, numUser_, job.header, job.frameSet,
                            job.numIntraFrames, job.a, job.t, *leaf.keys, job.setIndex, base))) {
        leaf.keys->FillUncovered(joints, base, numJoints_, user, numUser_);
        return;
    }
    // The base must be in place before decoding, because DecodeFrameSet is given no base pose to
    // take missing channels from. It also replaces whatever the attempts above may have written.
    // job.frameSet can be null at this point, for a blob with fewer than 2 frame sets.
    FillBaseJoints(pose);
    DecodeFrameSet(joints, numJoints_, user, numUser_, job.header, job.frameSet, job.numIntraFrames,
                   job.a, job.t, leaf.keys);
}

void Evaluator::FetchHeader(const BlendCommand& command, uint32_t buffer, LeafJob& job) {
    // The jobs in Run start uninitialised, so this reset must come before any early return: later
    // stages test header, valid and frameSet.
    job = LeafJob{};
    const auto& leaf = *static_cast<const BlendTreeLeaf*>(command.node);
    const auto* source = static_cast<const uint8_t*>(leaf.animation);
    // A leaf without an animation keeps valid false and header null, which ends in the base pose
    // without a message.
    if (!source) return;
    const uint32_t size = std::min<uint32_t>(leaf.headerSize, AnimationSet::MaxHeaderPartSize);
    // The copy starts at the source's offset within a 128-byte block. A source address ending in
    // 0x30 puts the header 48 bytes into the buffer, and FetchFrameSet repeats this calculation to
    // find the DMA array in the copy.
    uint8_t* copy = dma_[buffer] + (reinterpret_cast<uintptr_t>(source) & 127u);
    job.valid = size >= AnimationSet::HeaderSize;
    // The kept keys' immutable blob, its whole header part asked for: validated and unchanging,
    // it is read in place. Each byte the decoder reads of the two copies lies at the same offset
    // in the blob: the header's in front of its frame-set DMA array, inside its header part; a
    // set's inside the bytes the validator holds its DMA entry's size to (FrameSetNeed), which lie
    // in the blob. The copies keep the blob's addresses modulo 128, so the alignment is the same.
    const KeptKeys* keys = leaf.keys;
    // The order of the tests matters: valid guarantees that the requested part covers the fixed
    // header before ReadHeader looks at the source. If the requested part is shorter than
    // sizeHeader, the leaf takes the copying path even with suitable keys.
    if (job.valid && keys && keys->Interpolating() && keys->ImmutableBlob() == source &&
        size >= AnimationSet::ReadHeader(source).sizeHeader) {
        job.inPlace = true;
        job.header = source;
        return;
    }
    std::memcpy(copy, source, size);
    job.header = copy;
}

void Evaluator::FetchFrameSet(const BlendCommand& command, uint32_t buffer, LeafJob& job) {
    if (!job.header) return;
    uint32_t tag;
    std::memcpy(&tag, job.header, sizeof tag);
    // A job marked invalid here still pushes a pose when it is executed, namely the base pose, so
    // the stack depth matches what MaxStackDepth predicted.
    if (!job.valid || tag != AnimationSet::Tag) {
        std::fputs(kWrongTagMessage, stdout);
        job.valid = false;
        return;
    }
    const auto& leaf = *static_cast<const BlendTreeLeaf*>(command.node);
    const auto* source = static_cast<const uint8_t*>(leaf.animation);
    const AnimationSet h = AnimationSet::ReadHeader(job.header);
    // With fewer than 2 entries there is no set to search. The job stays valid with a null
    // frameSet, so weights are still applied and Sample still runs.
    if (h.numFrameSets < 2) return;

    // Frame = trunc(max(0, time x fps)) with NaN as 0, clamped to 31 bits; its low 16 bits pick
    // the set.
    float fx = leaf.evalTime * h.sampleFrequency;
    // Written as a negated comparison because NaN fails every ordered comparison, so this one test
    // catches NaN, negative values and zero. An evalTime of 0.5 at 30 samples per second gives 15.
    if (!(fx > 0.0f)) fx = 0.0f;
    const uint32_t frame = fx >= 2147483647.0f ? 0x7FFFFFFFu : static_cast<uint32_t>(fx);
    const uint32_t frame16 = frame & 0xFFFFu;

    // The DMA and info entries come from the validated source, not from the copy.
    const uint8_t* info = source + h.FrameSetInfoArrayPos();
    auto startFrame = [info](uint32_t j) {
        uint16_t v;
        std::memcpy(&v, info + 4u * j, sizeof v);
        return uint32_t{v};
    };
    // Finds the last set whose start frame is not above the wanted frame. The final entry only
    // bounds the search and is never chosen. With starts 0, 8, 16, 24 and frame 17, mid 1 and then
    // mid 2 raise low to 2, and the loop ends as high is 3. Frame 30 also gives set 2, and the
    // clamp further down holds it at that set's end. With 2 entries the loop does not run and set
    // 0 is used.
    uint32_t low = 0, high = h.numFrameSets - 1u;
    while (low + 1 < high) {
        const uint32_t mid = (low + high) / 2;
        if (frame16 < startFrame(mid))
            high = mid;
        else
            low = mid;
    }
    // An info entry is 4 bytes, the start frame followed by the intra frame count. These fields
    // are read with memcpy because the blob need not be aligned for them.
    uint16_t numIntra;
    std::memcpy(&numIntra, info + 4u * low + 2, sizeof numIntra);
    FrameSetDmaEntry entry;
    std::memcpy(&entry, source + h.FrameSetDmaArrayPos() + 8u * low, sizeof entry);

    // The copy keeps the source address modulo 128 and starts at the DMA array of the header
    // copy, which it overwrites; a set read in place is held to the same room.
    uint8_t* dmaArray =
        dma_[buffer] + (reinterpret_cast<uintptr_t>(source) & 127u) + h.FrameSetDmaArrayPos();
    const uint8_t* setSource = source + entry.offset;
    // Rounds up from dmaArray to the first address with the same remainder modulo 128 as the
    // source. If dmaArray has remainder 100 and the set has remainder 20, the step is (20 - 100) &
    // 127 = 48, and 148 has remainder 20 again. The step is at most 127 bytes.
    uint8_t* copy =
        dmaArray +
        ((reinterpret_cast<uintptr_t>(setSource) - reinterpret_cast<uintptr_t>(dmaArray)) & 127u);
    const size_t at = static_cast<size_t>(copy - dma_[buffer]);
    // The start is compared before it is subtracted, so the remaining room cannot wrap to a huge
    // value. A set that does not fit turns the job into a base pose. Applying the test to sets
    // read in place as well makes both paths accept the same blobs.
    if (at > AnimDmaBufferSize || entry.size > AnimDmaBufferSize - at) {
        job.valid = false;
        return;
    }
    job.numIntraFrames = numIntra;
    job.setIndex = low;
    if (job.inPlace) {
        job.frameSet = setSource;
    } else {
        // This may overwrite the header copy from its DMA array onwards. That is harmless to the
        // reads in this function, which take the array entries from the source, but later stages
        // can rely only on the part of the header copy in front of that array.
        std::memcpy(copy, setSource, entry.size);
        job.frameSet = copy;
    }

    // Position within the set. A frame before the set's first one would come out negative and is
    // held at 0.
    float x = fx - static_cast<float>(startFrame(low));
    if (!(x > 0.0f)) x = 0.0f;
    // A set with n intra frames spans n + 1 intervals, so any position from n + 1 onwards is
    // pinned to the end of the last interval. This also keeps the conversion to an integer below
    // within range for very large times.
    if (x >= static_cast<float>(numIntra) + 1.0f) {
        job.a = numIntra;
        job.t = 1.0f;
    } else {
        job.a = static_cast<uint32_t>(x);
        job.t = x - static_cast<float>(job.a);
    }
}

void Evaluator::Execute(const BlendCommand& command, const LeafJob& job) {
    switch (command.type) {
    case BlendCommandSample: {
        // The push comes before the validity test, because the blend that follows in the list
        // counts on one pose from each sample, usable animation or not.
        Push();
        void* pose = Top();
        if (!job.valid) {
            FillBasePose(pose);
            return;
        }
        // Must precede SetWeights, which stores its flag bits only when there are weights. The
        // slot may still carry the flags of an earlier pose.
        layout_.FlagsWord(pose) = 0;
        const auto& leaf = *static_cast<const BlendTreeLeaf*>(command.node);
        SetWeights(leaf, job, pose);
        Sample(leaf, job, pose);
        return;
    }
    case BlendCommandBlend: {
        // A branch missing a child blends nothing and leaves what its children pushed.
        if (command.inputs < 2 || depth_ < 2) return;
        const auto& branch = *static_cast<const BlendTreeBranch*>(command.node);
        // The pose beneath the top, with the wrap from slot 0 to the last slot. It is the lower
        // slot that lives on after the Pop, so the blend's result is what it leaves there. Pop
        // must come after the blend, since it can refill the top slot from the overflow area.
        void* below = Slot(top_ == 0 ? numSlots_ - 1 : top_ - 1);
        BlendPoseBuffers(branch.operation, branch.weight, layout_, below, Top(), userFlags_);
        Pop();
        return;
    }
    case BlendCommandCopyPose: {
        Push();
        const auto& leaf = *static_cast<const BlendTreeLeaf*>(command.node);
        // For this command the leaf's animation pointer refers to a complete pose buffer of the
        // same layout, weights and flags included, and not to an animation blob. It must hold
        // layout_.size bytes; a null pointer gives the base pose.
        if (leaf.animation)
            std::memcpy(Top(), leaf.animation, layout_.size);
        else
            FillBasePose(Top());
        return;
    }
    default: // end; the mirror step has no pair table here and leaves the pose unchanged
        return;
    }
}

void Evaluator::Run(const BlendCommand* commands, uint32_t count) {
    static const BlendCommand kEnd = {BlendCommandEnd, 0, nullptr};
    // Sized by MaxBlendCommands, so count must not exceed it; ProcessBlendTree caps the capacity
    // it gives to FlattenBlendTree accordingly. Commands other than samples leave their job
    // untouched, and Execute does not read it for them.
    LeafJob jobs[MaxBlendCommands]; // each sample's set up by FetchHeader before its other stages
    // Cycle r: stage 1 takes command r, stage 2 command r - 1, stage 3 command r - 2; a command
    // keeps the DMA buffer r mod 3 through its stages.
    for (uint32_t r = 0; r < count + 2; ++r) {
        if (r < count && commands[r].type == BlendCommandSample)
            FetchHeader(commands[r], r % 3, jobs[r]);
        if (r >= 1 && r - 1 < count && commands[r - 1].type == BlendCommandSample)
            FetchFrameSet(commands[r - 1], (r - 1) % 3, jobs[r - 1]);
        if (r >= 2) Execute(r - 2 < count ? commands[r - 2] : kEnd, jobs[r - 2]);
    }
}

// Deepest stack the commands reach.
uint32_t MaxStackDepth(const BlendCommand* commands, uint32_t count) {
    // Replays the pushes and pops of Execute without touching poses, so its conditions must stay
    // the same as those there, including the blend that is skipped for fewer than 2 inputs. Three
    // samples followed by two blends reach 3; a sample, a sample, a blend, a sample and a blend
    // reach 2.
    uint32_t depth = 0, deepest = 0;
    for (uint32_t i = 0; i < count; ++i) {
        if (commands[i].type == BlendCommandSample || commands[i].type == BlendCommandCopyPose)
            deepest = std::max(deepest, ++depth);
        else if (commands[i].type == BlendCommandBlend && commands[i].inputs >= 2 && depth >= 2)
            --depth;
    }
    return deepest;
}

bool Overlaps(const void* a, uint64_t aSize, const void* b, uint64_t bSize) {
    const uintptr_t pa = reinterpret_cast<uintptr_t>(a), pb = reinterpret_cast<uintptr_t>(b);
    // The ranges are half open, so areas that merely touch do not overlap: 100 bytes at 100 and
    // 100 bytes at 200 give false.
    return pa < pb + bSize && pb < pa + aSize;
}

void PoseBase(const AnimSkeleton* skeleton, const Joint& root, float* worldMatrices,
              float* userChannelsOut, Joint* localJointsOut) {
    // The common fallback of ProcessBlendTree. It fills the same outputs as a full evaluation,
    // with zero user channels and the base pose's joints, so callers get complete results even
    // when no tree could be run.
    const uint32_t numJoints = AnimSkeleton::NumJoints(skeleton);
    const uint32_t numUser = AnimSkeleton::NumUserChannels(skeleton);
    const Joint* base = AnimSkeleton::BasePose(skeleton);
    if (userChannelsOut && numUser)
        std::memset(userChannelsOut, 0, size_t{numUser} * sizeof(float));
    // The root goes into the world matrices only; the local joints below are the plain base pose.
    LocalJointsToWorldMatrices(base, root, AnimSkeleton::Hierarchy(skeleton),
                               4u * AnimSkeleton::NumQuads(skeleton), worldMatrices, numJoints);
    if (localJointsOut)
        std::memcpy(static_cast<void*>(localJointsOut), base, size_t{numJoints} * sizeof(Joint));
}

} // namespace

uint32_t FlattenBlendTree(const BlendTreeBranch* branches, uint32_t numBranches,
                          const BlendTreeLeaf* leaves, uint32_t numLeaves, BlendCommand* commands,
                          uint32_t capacity) {
    // With no room at all even the end command cannot be stored, so the function returns before
    // writing.
    if (!commands || capacity == 0) return 0;
    // A null array counts as empty whatever its count says, which also lets a null branch pointer
    // with leaves fall through to the single-leaf case.
    if (!branches) numBranches = 0;
    if (!leaves) numLeaves = 0;
    Flattener flattener(branches, numBranches, leaves, numLeaves, commands, capacity);
    // Branch 0 is the root, at depth 1 as the cycle check expects. Without branches only leaf 0 is
    // emitted and any further leaves are ignored.
    if (numBranches != 0)
        flattener.Branch(0, 1);
    else if (numLeaves != 0)
        flattener.Leaf(0);
    const uint32_t count = flattener.Count();
    // The end command is stored when there is room but is not part of the returned count. One
    // branch over two leaves returns 3 and puts the end at index 3.
    if (count < capacity) commands[count] = {BlendCommandEnd, 0, nullptr};
    return count;
}

uint32_t AnimRingSlots(uint64_t workBufferSize, uint32_t numJoints, uint32_t numUserChannels) {
    // Checked before the subtraction below, which would otherwise wrap for a small buffer. Only
    // whole poses count: 10000 bytes left after the DMA buffers and poses of 3000 bytes give 3
    // slots.
    if (workBufferSize < AnimDmaBuffersSize) return 0;
    const uint64_t slots =
        (workBufferSize - AnimDmaBuffersSize) / PoseBuffer::Size(numJoints, numUserChannels);
    return static_cast<uint32_t>(std::min<uint64_t>(slots, 0xFFFFFFFFu));
}

void ProcessBlendTree(float* worldMatrices, AnimScratchContext* context, uint32_t contextIndex,
                      const AnimSkeleton* skeleton, const BlendTreeBranch* branches,
                      uint32_t numBranches, const BlendTreeLeaf* leaves, uint32_t numLeaves,
                      const Joint& root, void* workBuffer, uint64_t workBufferSize,
                      float* userChannelsOut, Joint* localJointsOut) {
    // Without these two nothing can be produced, so the function returns and leaves the optional
    // outputs untouched as well.
    if (!skeleton || !worldMatrices) return;
    const uint32_t numJoints = AnimSkeleton::NumJoints(skeleton);
    const uint32_t numUser = AnimSkeleton::NumUserChannels(skeleton);
    // A null work buffer counts as 0 slots whatever size is passed, and so takes the base-pose
    // path.
    const uint32_t numSlots = workBuffer ? AnimRingSlots(workBufferSize, numJoints, numUser) : 0;
    if (numSlots < AnimMinRingSlots) {
        PoseBase(skeleton, root, worldMatrices, userChannelsOut, localJointsOut);
        return;
    }

    // Overflow area: the selected context entry, unless it overlaps the work buffer, where a
    // spill would land on live data.
    const uint32_t poseSize = PoseBuffer::Size(numJoints, numUser);
    uint8_t* overflow = nullptr;
    uint32_t numOverflow = 0;
    // The overflow area is optional. If there is no context, the index is out of range or the
    // entry is too small for a pose, evaluation goes on with the ring alone and only shallower
    // trees are accepted.
    if (context && contextIndex < AnimScratchContext::MaxEntries) {
        const AnimScratchContext::Entry& entry = context->entries[contextIndex];
        if (entry.memory && entry.size >= poseSize &&
            !Overlaps(entry.memory, entry.size, workBuffer, workBufferSize)) {
            overflow = static_cast<uint8_t*>(entry.memory);
            numOverflow = static_cast<uint32_t>(std::min<uint64_t>(entry.size / poseSize, 0xFFFFu));
        }
    }

    BlendCommand commands[MaxBlendCommands];
    // A node visited once emits at most two commands, its own and a mirror, and 2 more are added,
    // which leaves room for the end command. Three leaves and two branches give 2 * 5 + 2 = 12.
    // The sum is taken in 64 bits so that large counts cannot wrap before the cap is applied.
    const uint32_t capacity = static_cast<uint32_t>(
        std::min<uint64_t>(2ull * (uint64_t{numLeaves} + numBranches) + 2, MaxBlendCommands));
    const uint32_t count =
        FlattenBlendTree(branches, numBranches, leaves, numLeaves, commands, capacity);
    // A tree deeper than the ring and the overflow area is refused.
    if (count == 0 || MaxStackDepth(commands, count) > uint64_t{numSlots} + numOverflow) {
        PoseBase(skeleton, root, worldMatrices, userChannelsOut, localJointsOut);
        return;
    }

    Evaluator evaluator(skeleton, static_cast<uint8_t*>(workBuffer), numSlots, overflow,
                        numOverflow);
    evaluator.Run(commands, count);
    // A list that is not empty can still push nothing, for example a root branch whose children
    // are both absent: it emits just a blend with 0 inputs.
    if (evaluator.Depth() == 0) {
        PoseBase(skeleton, root, worldMatrices, userChannelsOut, localJointsOut);
        return;
    }
    // Points into the ring, so all outputs below are copied from it before the Pop at the end,
    // which may write over this slot.
    const void* result = evaluator.Top();
    const PoseBuffer& layout = evaluator.Layout();
    if (userChannelsOut && numUser)
        std::memcpy(userChannelsOut, layout.User(result), size_t{numUser} * sizeof(float));
    // Evaluated joints stay local up to this point; hierarchy and root are applied only here, and
    // the local joints handed out below do not include the root.
    LocalJointsToWorldMatrices(layout.Joints(result), root, AnimSkeleton::Hierarchy(skeleton),
                               4u * AnimSkeleton::NumQuads(skeleton), worldMatrices, numJoints);
    if (localJointsOut)
        std::memcpy(static_cast<void*>(localJointsOut), layout.Joints(result),
                    size_t{numJoints} * sizeof(Joint));
    evaluator.Pop();
}

} // namespace zorvo
