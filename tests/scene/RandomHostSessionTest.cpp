// labels: thread
// A seeded random host session, driven as a host drives the engine: originals and clones of
// figures and animators from a few files (some bad), bindings of the host's own, borrowed and
// embedded animators on every slot, weights, steps, evaluation times, poses (no GL), setters,
// waits, releases of exactly what the host holds, frames, and whole shut-downs and restarts. A
// model of what the host holds checks reference counts, slots, names and registrations after
// every operation; the log may hold only the error lines of the bad files (no over-release, no
// skipped animator, no error of a good file).
//
// ZORVO_SESSION_SEED=N replays seed N alone; ZORVO_SESSION_OPS=N sets the operations per seed;
// ZORVO_TEST_SAMPLE=N (the sanitizer runs) takes every N-th operation budget.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <zorvo/core/Vec.h>
#include <zorvo/core/zorvoFios.h>
#include <zorvo/core/zorvoLog.h>
#include <zorvo/core/NameHash.h>
#include <zorvo/core/zorvoResourceManager.h>
#include <zorvo/render/zorvoRenderContext.h>
#include <zorvo/scene/anim/zorvoAnimator.h>
#include <zorvo/scene/zorvoFigure.h>
#include <zorvo/scene/zorvoResourceCreator.h>

#include "support/AnimationBlobEncoder.h"
#include "support/FigureBuilder.h"
#include "support/SkeletonBlobBuilder.h"
#include "support/TempDir.h"
#include "support/TestFailures.h"

namespace {

using namespace zorvo;
using test::FigureBuilder;

// The parent list {-1, 0, 1} in Figure() builds a chain of exactly this many joints, and
// MovingAnimation() encodes its animations for the same count. Change both together, or the
// animations no longer fit the skeleton.
constexpr uint16_t kJoints = 3;
// At this many held figures NewFigure() releases one instead of creating another. More than six
// may still be alive, because a released figure stays in the model until a later Frame() collects
// it.
constexpr int kMaxHostFigures = 6;
constexpr int kMaxHostAnimators = 5;
constexpr size_t kTraceLength = 40;

std::string MovingAnimation(uint32_t nameHash, uint32_t frames) {
    return test::MovingAnimation(kJoints, nameHash, frames);
}

// A skeleton-only figure (nothing for GL) on one three-joint chain; the first animation is the
// base animation.
std::string Figure(const std::vector<std::pair<const char*, uint32_t>>& animations) {
    FigureBuilder b;
    b.Skeleton(test::SkeletonBlobBuilder({-1, 0, 1}).Build());
    // A null name gives the blob hash 0, while the session later asks for that same animation
    // under BaseKey().
    for (const auto& [name, frames] : animations)
        b.Animation(MovingAnimation(name ? GenerateNameHash(name) : 0, frames));
    return b.Build();
}

uint32_t BaseKey() { return GenerateNameHash(".BaseAnime"); }

struct FigureFile {
    const char* name;
    bool good;
    std::vector<const char*> animations; // after the base animation (".BaseAnime")
    bool hasBase;
};

struct AnimatorFile {
    const char* name;
    bool good;
};

// The table has to agree with what SetUp() writes, apart from figs/none, which gets no file on
// purpose. ModelFigure keeps pointers to these entries and NewFigure() compares their addresses,
// so there must be one entry per file.
const FigureFile kFigureFiles[] = {
    {"figs/a0", true, {"wave", "jump"}, true},
    {"figs/a1", true, {"wave"}, true},
    {"figs/still", true, {}, false},
    {"figs/bad", false, {}, false},
    {"figs/old", false, {}, false},
    {"figs/none", false, {}, false},
};

const AnimatorFile kAnimatorFiles[] = {
    {"anims/walk", true},
    {"anims/hop", true},
    {"anims/broken", false},
    {"anims/none", false},
};

// "jump" exists only in figs/a0 and "none" in no figure, so BindName() and QueryEmbedded() also
// ask for names that a figure lacks.
const char* const kSlotNames[] = {".BaseAnime", "wave", "jump", "none"};

// What the host and the engine hold, as the host sees it.
struct ModelAnimator {
    // The pointer is kept after the animator dies. It may then be compared with what the registry
    // returns, but not dereferenced.
    zorvoAnimator* ptr = nullptr;
    std::string name; // the registry name's path
    int32_t instance = 1;
    bool good = false;
    bool host = false; // the host holds one reference
    int maker = -1;    // the figure whose list holds it (embedded), -1 for the host's
    bool makerHolds = false;
    // This is an index into animators_. An entry is an original exactly when family equals its own
    // index, and clones carry the original's index.
    int family = -1; // the original's id (its own for an original)
    bool alive = true;
};

struct ModelFigure {
    zorvoFigure* ptr = nullptr;
    const FigureFile* file = nullptr;
    int32_t instance = 1;
    bool good = false;
    bool host = true;
    int family = -1;
    bool alive = true;
    bool known = false; // built and its embedded animators taken into the model
    // The host bound slot 0: the build's base animator does not go there.
    bool hostBoundBase = false;
    // A value is an index into animators_, and -1 means empty. There are seven initialisers; if
    // NumAnimatorSlots grew, the extra entries would start at 0, which names animator 0 instead of
    // an empty slot.
    int slots[NumAnimatorSlots] = {-1, -1, -1, -1, -1, -1, -1};
    std::map<uint32_t, int> embedded;
    // Zero is also the weight expected of a figure the host has not touched, since Check()
    // compares these with the engine's values as soon as the figure is known.
    float weights[3] = {0, 0, 0};
};

// Each operation makes a random engine call and then applies the expected effect to the model,
// which Check() compares with the engine. Ids are indices into figures_ and animators_: dead
// entries are marked and kept, so ids stay valid until Start() clears both lists.
class Session {
public:
    // The directory is held by reference and must outlive the session.
    Session(const test::TempDir& dir, uint32_t seed) : dir_(dir), seed_(seed), rng_(seed) {}

    // Runs `ops` operations; false after the first failure (reported with the seed and trace).
    bool Run(int ops);

private:
    // Helpers of the random choice.
    int Pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }
    float Uniform(float a, float b) { return std::uniform_real_distribution<float>(a, b)(rng_); }
    bool Chance(int percent) { return Pick(100) < percent; }

    void Start();
    void ShutDown(bool giveBackFirst);
    void Trace(const std::string& op) {
        trace_.push_back(op);
        if (trace_.size() > kTraceLength) trace_.pop_front();
    }
    bool Failed() const;
    void Report();

    // Operations.
    void NewFigure();
    void NewAnimator();
    void ReleaseFigure();
    void ReleaseAnimator();
    void BindPointer();
    void BindName();
    void Weights();
    void StepFigure();
    void EvalTime();
    void PoseFigure();
    void AnimatorSetters();
    void Wait();
    void Frame();
    void QueryEmbedded();

    // Model.
    std::vector<int> HostFigures() const;
    // No original of the file lives whose animators are not in the model yet.
    bool NoFigureBuilding(const char* file);
    std::vector<int> HostAnimators() const;
    // Takes a built figure's embedded animators into the model (its original's first).
    void Know(int id);
    void KnowBuilt();
    int SlotRefs(int animator) const;
    int ExpectedCount(const ModelAnimator& a) const;
    bool SharedByClone(int id, bool figure) const;
    void CollectDeletions();
    bool Registered(const ModelFigure& f) const;
    bool Registered(const ModelAnimator& a) const;
    void Check();
    void CheckLog(const std::string& log);

    const test::TempDir& dir_;
    uint32_t seed_;
    std::mt19937 rng_;
    std::deque<std::string> trace_;
    std::vector<ModelFigure> figures_;
    std::vector<ModelAnimator> animators_;
    // Names whose error lines CheckLog() accepts. The set survives a restart inside the session,
    // because Start() does not clear it.
    std::set<std::string> badNames_;
    int failedAtStart_ = 0;
    bool framed_ = false; // a frame ran since the log was last read
};

// The comparison is with the count taken when Run() began, so failures of an earlier seed or test
// do not count against this session.
bool Session::Failed() const { return test::FailedParts() != failedAtStart_; }

void Session::Report() {
    std::printf("random host session: seed %u failed (replay: ZORVO_SESSION_SEED=%u); last "
                "operations:\n",
                seed_, seed_);
    for (const std::string& op : trace_) std::printf("  %s\n", op.c_str());
}

// The model has to be emptied with every new manager, since its pointers and ids belong to the
// resources of the one before. The random generator, the trace and badNames_ carry on.
void Session::Start() {
    zorvoResourceManager::New();
    zorvoRenderContext::New(nullptr); // the animation scratch buffer; no GL context
    figures_.clear();
    animators_.clear();
}

// With giveBackFirst the host drops every reference and a last Frame() proves that nothing stays
// registered. Without it the engine is deleted while the host still holds references, and those
// pointers must not be used again.
void Session::ShutDown(bool giveBackFirst) {
    if (giveBackFirst) {
        for (int id : HostFigures()) {
            figures_[id].ptr->DecReference();
            figures_[id].host = false;
        }
        for (int id : HostAnimators()) {
            animators_[id].ptr->DecReference();
            animators_[id].host = false;
        }
        Frame();
    }
    zorvoRenderContext::Delete();
    zorvoResourceManager::Delete();
}

std::vector<int> Session::HostFigures() const {
    std::vector<int> ids;
    for (size_t i = 0; i < figures_.size(); ++i)
        if (figures_[i].alive && figures_[i].host) ids.push_back(int(i));
    return ids;
}

std::vector<int> Session::HostAnimators() const {
    std::vector<int> ids;
    for (size_t i = 0; i < animators_.size(); ++i)
        if (animators_[i].alive && animators_[i].host) ids.push_back(int(i));
    return ids;
}

// Call this only when the build has ended or after a call that waits for it. It appends to
// animators_, so a reference or pointer into that vector does not survive it; figures_ does not
// grow here, and references to figures stay valid.
void Session::Know(int id) {
    ModelFigure& f = figures_[id];
    if (f.known || !f.alive) return;
    // A clone's animators are matched with those of its original, so the original's must be in the
    // model first. The recursion is one level deep, because an original is its own family.
    if (f.family != id) Know(f.family);
    f.known = true;
    EXPECT_EQ(f.ptr->IsBuidSuccess(), f.good) << f.file->name;
    if (!f.good) {
        EXPECT_EQ(f.ptr->NumAnimations(), 0) << f.file->name;
        EXPECT_EQ(f.ptr->GetEmbeddedAnimator(BaseKey()), nullptr) << f.file->name;
        return;
    }
    std::vector<uint32_t> keys;
    if (f.file->hasBase) keys.push_back(BaseKey());
    for (const char* name : f.file->animations) keys.push_back(GenerateNameHash(name));
    // The base animation is not counted: figs/a0 has three keys and must report 2. figs/still has
    // no key at all, so the value expected there is -1.
    EXPECT_EQ(f.ptr->NumAnimations(), int32_t(keys.size()) - 1) << f.file->name;
    for (uint32_t key : keys) {
        zorvoAnimator* a = f.ptr->GetEmbeddedAnimator(key);
        EXPECT_NE(a, nullptr) << f.file->name << " lost its animation " << int32_t(key);
        if (!a) continue;
        ModelAnimator m;
        m.ptr = a;
        m.name = a->ResourceName() ? a->ResourceName() : "";
        m.instance = a->InstanceID();
        m.good = true;
        m.maker = id;
        m.makerHolds = true;
        const int animatorId = int(animators_.size());
        if (f.family == id) {
            m.family = animatorId;
            EXPECT_TRUE(a->IsOriginal());
            // The registry name starts with the figure's name, a slash and the key as a signed
            // decimal. Only this beginning is compared, so a name with something appended also
            // passes.
            const std::string prefix =
                std::string(f.file->name) + "/" + std::to_string(static_cast<int32_t>(key));
            EXPECT_EQ(m.name.rfind(prefix, 0), 0u) << m.name;
        } else {
            // Each animator embedded in a cloned figure must itself be a clone of the animator the
            // original figure holds under the same key, and share its name.
            const auto it = figures_[f.family].embedded.find(key);
            EXPECT_NE(it, figures_[f.family].embedded.end());
            if (it == figures_[f.family].embedded.end()) continue;
            m.family = it->second;
            EXPECT_EQ(a->Original(), animators_[it->second].ptr);
            EXPECT_EQ(m.name, animators_[it->second].name);
        }
        // The index stored in embedded was taken from the size before this push, so nothing may be
        // appended between the two.
        animators_.push_back(m);
        f.embedded[key] = animatorId;
    }
    // A base animator the build has bound gets its slot reference in the model here. If the host
    // bound slot 0 while the build was running, even to null, its choice stands.
    if (f.file->hasBase && !f.hostBoundBase)
        f.slots[AnimatorSlotBase] = f.embedded.count(BaseKey()) != 0 ? f.embedded[BaseKey()] : -1;
}

// KnowBuilt() runs first so that a figure whose build has just ended is not mistaken for one still
// building.
bool Session::NoFigureBuilding(const char* file) {
    KnowBuilt();
    for (size_t i = 0; i < figures_.size(); ++i) {
        const ModelFigure& f = figures_[i];
        if (f.alive && !f.known && f.family == int(i) && std::string(f.file->name) == file)
            return false;
    }
    return true;
}

// Finished builds are noticed here without waiting for any. The tests in the condition must keep
// their order: Registered() has to hold before the figure's pointer is read.
void Session::KnowBuilt() {
    for (size_t i = 0; i < figures_.size(); ++i) {
        ModelFigure& f = figures_[i];
        // A figure the host gave back may be gone already: read only what is registered.
        if (f.alive && !f.known && Registered(f) && f.ptr->IsBuidEnd()) Know(int(i));
    }
}

// One reference is counted per slot, so an animator bound in two slots of one figure counts twice.
int Session::SlotRefs(int animator) const {
    int refs = 0;
    for (const ModelFigure& f : figures_) {
        if (!f.alive) continue;
        for (int s : f.slots) refs += s == animator ? 1 : 0;
    }
    return refs;
}

// The argument must be an element of animators_, not a copy, because its index comes from its
// address. For example, an embedded animator held by its figure and bound in that figure's slot 0
// is expected to count 2; a host reference would make it 3.
int Session::ExpectedCount(const ModelAnimator& a) const {
    return (a.host ? 1 : 0) + (a.makerHolds ? 1 : 0) + SlotRefs(int(&a - animators_.data()));
}

// Family always names the original, so for a clone's id no other entry matches and the answer is
// false.
bool Session::SharedByClone(int id, bool figure) const {
    if (figure) {
        for (size_t i = 0; i < figures_.size(); ++i)
            if (int(i) != id && figures_[i].alive && figures_[i].family == id) return true;
        return false;
    }
    for (size_t i = 0; i < animators_.size(); ++i)
        if (int(i) != id && animators_[i].alive && animators_[i].family == id) return true;
    return false;
}

// The deletion rule: what no one holds goes, with what only it held, except an original that
// clones still share.
void Session::CollectDeletions() {
    // One deletion can allow another, so the passes repeat until nothing changes. Take a released
    // original at index 0 and its released clone at 1: the first pass skips the original and drops
    // the clone, the second drops the original with the animators only it held, and the third
    // finds nothing.
    for (bool changed = true; changed;) {
        changed = false;
        for (size_t i = 0; i < figures_.size(); ++i) {
            ModelFigure& f = figures_[i];
            if (!f.alive || f.host || SharedByClone(int(i), true)) continue;
            f.alive = false;
            changed = true;
            for (int& s : f.slots) s = -1;
            // The embedded animators lose only their maker's reference. One that the host holds,
            // or that another living figure has borrowed into a slot, stays alive.
            for (const auto& [key, a] : f.embedded) animators_[a].makerHolds = false;
        }
        for (size_t i = 0; i < animators_.size(); ++i) {
            ModelAnimator& a = animators_[i];
            if (!a.alive || ExpectedCount(a) > 0 || SharedByClone(int(i), false)) continue;
            a.alive = false;
            changed = true;
        }
    }
}

// The lookup uses the model's own name and instance number and compares the pointer as a value, so
// it can be asked about a resource that is already gone.
bool Session::Registered(const ModelFigure& f) const {
    return zorvoResourceManager::Instance().GetResource(f.file->name, TypeFigure,
                                                        uint32_t(f.instance)) == f.ptr;
}

bool Session::Registered(const ModelAnimator& a) const {
    return zorvoResourceManager::Instance().GetResource(a.name.c_str(), TypeAnimator,
                                                        uint32_t(a.instance)) == a.ptr;
}

void Session::Check() {
    // Taking in finished builds first lets their slots, weights and embedded animators be checked
    // at once. A figure still building is checked for registration and reference count alone.
    KnowBuilt();
    for (const ModelFigure& f : figures_) {
        if (!f.alive) continue;
        // Nothing is read from a resource that is not registered (it may be gone).
        EXPECT_TRUE(Registered(f)) << f.file->name << ";" << f.instance;
        if (!Registered(f)) continue;
        // A count of 0 is normal between frames: a released resource stays registered until
        // Frame() runs DeleteDaemon(). Clones add nothing to their original's count.
        EXPECT_EQ(f.ptr->ReferenceCount(), f.host ? 1 : 0) << f.file->name << ";" << f.instance;
        if (!f.known) continue;
        for (int s = 0; s < NumAnimatorSlots; ++s) {
            zorvoAnimator* expected = f.slots[s] < 0 ? nullptr : animators_[f.slots[s]].ptr;
            EXPECT_EQ(f.ptr->GetBindedAnimator(AnimatorSlot(s)), expected)
                << f.file->name << ";" << f.instance << " slot " << s;
        }
        for (int w = 0; w < 3; ++w) EXPECT_EQ(f.ptr->GetBlendingWeight(uint32_t(w)), f.weights[w]);
    }
    for (const ModelAnimator& a : animators_) {
        if (!a.alive) continue;
        EXPECT_TRUE(Registered(a)) << a.name << ";" << a.instance;
        if (!Registered(a)) continue;
        // An animator bound to a figure that is still building is counted too, because
        // BindPointer() records the slot at once.
        EXPECT_EQ(a.ptr->ReferenceCount(), ExpectedCount(a)) << a.name << ";" << a.instance;
        EXPECT_EQ(a.ptr->ResourceName(), a.name);
    }
}

void Session::CheckLog(const std::string& log) {
    std::istringstream lines(log);
    std::string line;
    while (std::getline(lines, line)) {
        // The render context's notice at each start.
        bool allowed = line == "zorvoRenderContext : no GL context is current; nothing will be "
                               "drawn";
        // An accepted error line is a bad name, " : " and the text of one of the error codes.
        // Which code it is does not matter, but the same line for a good file fails, because that
        // name is not in badNames_.
        const size_t split = line.find(" : ");
        if (split != std::string::npos && badNames_.count(line.substr(0, split)) != 0) {
            const std::string text = line.substr(split + 3);
            for (unsigned code = ErrFileNotFound; code <= ErrUnknown; ++code)
                allowed = allowed || text == zorvo_errstr(code);
        }
        EXPECT_TRUE(allowed) << "log line: " << line;
    }
}

// Operations.

void Session::NewFigure() {
    if (HostFigures().size() >= size_t(kMaxHostFigures)) return ReleaseFigure();
    const FigureFile& file = kFigureFiles[Pick(int(std::size(kFigureFiles)))];
    Trace(std::string("NewFigure ") + file.name);
    int original = -1;
    for (size_t i = 0; i < figures_.size(); ++i) {
        const ModelFigure& f = figures_[i];
        // A released original that no frame has collected yet is still alive here, so asking for
        // its file again must give a clone of it and not a new original.
        if (f.alive && f.file == &file && f.family == int(i)) original = int(i);
    }
    zorvoFigure* figure = zorvoResourceCreator::Instance().NewFigure(file.name);
    ASSERT_NE(figure, nullptr) << file.name;
    ModelFigure m;
    m.ptr = figure;
    m.file = &file;
    m.instance = figure->InstanceID();
    m.good = file.good;
    // An original's family is the index it is about to get from push_back, so the model entry must
    // be the next thing added to figures_.
    m.family = original < 0 ? int(figures_.size()) : original;
    if (original < 0) {
        EXPECT_TRUE(figure->IsOriginal()) << file.name;
    } else {
        EXPECT_EQ(figure->Original(), figures_[original].ptr) << file.name;
    }
    if (!file.good) badNames_.insert(file.name);
    figures_.push_back(m);
}

void Session::NewAnimator() {
    if (HostAnimators().size() >= size_t(kMaxHostAnimators)) return ReleaseAnimator();
    // A file, or the name of an animator that lives (an embedded one among them).
    std::string name = kAnimatorFiles[Pick(int(std::size(kAnimatorFiles)))].name;
    bool good = false;
    for (const AnimatorFile& file : kAnimatorFiles)
        if (name == file.name) good = file.good;
    if (Chance(30)) {
        // Only living originals embedded in a figure qualify. Their names are no files on disk, so
        // the call must find the registered animator and return a clone.
        std::vector<int> originals;
        for (size_t i = 0; i < animators_.size(); ++i)
            if (animators_[i].alive && animators_[i].family == int(i) && animators_[i].maker >= 0)
                originals.push_back(int(i));
        if (!originals.empty()) {
            const ModelAnimator& a = animators_[originals[Pick(int(originals.size()))]];
            name = a.name;
        } else if (Chance(50) && NoFigureBuilding("figs/a0")) {
            // The registry name a figure's base animation would take, asked for before the
            // figure: there is no such file.
            name = "figs/a0/" + std::to_string(static_cast<int32_t>(BaseKey()));
            good = false;
        }
    }
    Trace("NewAnimator " + name);
    int original = -1;
    for (size_t i = 0; i < animators_.size(); ++i) {
        const ModelAnimator& a = animators_[i];
        if (a.alive && a.family == int(i) && a.name == name && a.instance == 1) original = int(i);
    }
    // Until here good describes the file drawn first. When the final name belongs to a living
    // original, the clone shares that one's data and takes over its result.
    if (original >= 0) good = animators_[original].good;
    zorvoAnimator* animator = zorvoResourceCreator::Instance().NewAnimator(name.c_str());
    ASSERT_NE(animator, nullptr) << name;
    ModelAnimator m;
    m.ptr = animator;
    m.name = name;
    m.instance = animator->InstanceID();
    m.good = good;
    m.host = true;
    m.family = original < 0 ? int(animators_.size()) : original;
    if (original < 0) {
        EXPECT_TRUE(animator->IsOriginal()) << name;
        // This matters for the name under figs/a0/, which is in neither table and would otherwise
        // make CheckLog() reject its error line.
        if (!good) badNames_.insert(name);
    } else {
        EXPECT_EQ(animator->Original(), animators_[original].ptr) << name;
    }
    animators_.push_back(m);
}

void Session::ReleaseFigure() {
    const std::vector<int> held = HostFigures();
    if (held.empty()) return;
    ModelFigure& f = figures_[held[Pick(int(held.size()))]];
    Trace(std::string("release figure ") + f.file->name + ";" + std::to_string(f.instance));
    f.ptr->DecReference();
    // The entry stays alive and must still be registered with a count one lower. Its removal is
    // modelled by CollectDeletions() in the next frame.
    f.host = false;
}

void Session::ReleaseAnimator() {
    const std::vector<int> held = HostAnimators();
    if (held.empty()) return;
    ModelAnimator& a = animators_[held[Pick(int(held.size()))]];
    Trace("release animator " + a.name + ";" + std::to_string(a.instance));
    a.ptr->DecReference();
    a.host = false;
}

void Session::BindPointer() {
    const std::vector<int> held = HostFigures();
    if (held.empty()) return;
    const int id = held[Pick(int(held.size()))];
    const int slot = Pick(NumAnimatorSlots);
    // The host's own, one embedded in a figure it holds (this one or another: borrowed), one
    // bound in a slot of a figure it holds, or none.
    std::vector<int> candidates = HostAnimators();
    for (int f : held) {
        // The animators of a figure still building are not in the model, so they cannot be
        // offered. The list therefore depends on how far the builder has got.
        if (!figures_[f].known) continue;
        for (const auto& [key, a] : figures_[f].embedded)
            if (animators_[a].alive) candidates.push_back(a);
        for (int s : figures_[f].slots)
            if (s >= 0) candidates.push_back(s);
    }
    // Null is bound when there is nothing to choose from and otherwise about one time in ten,
    // which empties the slot. An animator already bound is in the list more than once and is drawn
    // more often.
    const int animator =
        candidates.empty() || Chance(10) ? -1 : candidates[Pick(int(candidates.size()))];
    ModelFigure& f = figures_[id];
    Trace(std::string("bind ") + f.file->name + ";" + std::to_string(f.instance) + " slot " +
          std::to_string(slot) + " <- " +
          (animator < 0
               ? std::string("null")
               : animators_[animator].name + ";" + std::to_string(animators_[animator].instance)));
    // The slot calls do not wait for the build: what they see of it is what had ended before.
    const bool built = f.ptr->IsBuidEnd();
    f.ptr->BindAnimator(AnimatorSlot(slot), animator < 0 ? nullptr : animators_[animator].ptr);
    // For a build that had ended, Know() first puts the base animator into the model's slot 0 and
    // the host's choice then replaces it. For one still running, hostBoundBase makes the later
    // Know() leave slot 0 alone.
    if (built) Know(id);
    if (slot == AnimatorSlotBase) f.hostBoundBase = true;
    f.slots[slot] = animator;
}

void Session::BindName() {
    const std::vector<int> held = HostFigures();
    if (held.empty()) return;
    const int id = held[Pick(int(held.size()))];
    const int slot = Pick(NumAnimatorSlots);
    const char* name = kSlotNames[Pick(int(std::size(kSlotNames)))];
    ModelFigure& f = figures_[id];
    Trace(std::string("bind ") + f.file->name + ";" + std::to_string(f.instance) + " slot " +
          std::to_string(slot) + " <- \"" + name + "\"");
    f.ptr->BindAnimator(AnimatorSlot(slot), name);
    // No IsBuidEnd() test is needed, as the model treats binding by name as waiting for the build.
    Know(id);
    const auto it = f.embedded.find(GenerateNameHash(name));
    // An unknown name or a bad figure leaves the slot as it was: "jump" on figs/a1 changes nothing
    // and does not empty the slot.
    if (f.good && it != f.embedded.end()) {
        f.slots[slot] = it->second;
        if (slot == AnimatorSlotBase) f.hostBoundBase = true;
    }
}

void Session::Weights() {
    const std::vector<int> held = HostFigures();
    if (held.empty()) return;
    ModelFigure& f = figures_[held[Pick(int(held.size()))]];
    const int index = Pick(3);
    // One time in five the current weight is set again, so a call that changes nothing is
    // exercised too.
    const float weight = Chance(20) ? f.weights[index] : Uniform(0.0f, 1.0f);
    Trace(std::string("weight ") + f.file->name + " " + std::to_string(index) + " " +
          std::to_string(weight));
    const bool built = f.ptr->IsBuidEnd();
    f.ptr->SetBlendingWeight(uint32_t(index), weight);
    if (built) Know(int(&f - figures_.data()));
    f.weights[index] = weight;
}

void Session::StepFigure() {
    const std::vector<int> held = HostFigures();
    if (held.empty()) return;
    ModelFigure& f = figures_[held[Pick(int(held.size()))]];
    if (Chance(20)) {
        const Vec<3> position(Uniform(-2.0f, 2.0f), 0.0f, Uniform(-2.0f, 2.0f));
        Trace(std::string("place ") + f.file->name + ";" + std::to_string(f.instance));
        f.ptr->SetPosition(position);
        EXPECT_EQ(f.ptr->GetPosition().x, position.x);
        return;
    }
    // Most steps are an ordinary thirtieth of a second. The rest range from half a second
    // backwards to two seconds forwards and must not upset the model.
    const float dt = Chance(10) ? Uniform(-0.5f, 2.0f) : 1.0f / 30.0f;
    Trace(std::string("step ") + f.file->name + " " + std::to_string(dt));
    const bool built = f.ptr->IsBuidEnd();
    f.ptr->Step(dt);
    if (built) Know(int(&f - figures_.data()));
}

void Session::EvalTime() {
    const std::vector<int> held = HostFigures();
    if (held.empty()) return;
    ModelFigure& f = figures_[held[Pick(int(held.size()))]];
    const float time = Uniform(-0.25f, 1.5f);
    Trace(std::string("eval time ") + f.file->name + " " + std::to_string(time));
    const bool built = f.ptr->IsBuidEnd();
    f.ptr->SetEvalTime(time);
    if (built) Know(int(&f - figures_.data()));
    // Each bound animator must report the time unchanged, even when it is negative. If the build
    // had not ended, the base animator is not in the model's slots yet and is not checked.
    for (int s : f.slots) {
        if (s >= 0) {
            EXPECT_EQ(animators_[s].ptr->GetEvalTime(), time);
        }
    }
}

void Session::PoseFigure() {
    const std::vector<int> held = HostFigures();
    if (held.empty()) return;
    ModelFigure& f = figures_[held[Pick(int(held.size()))]];
    Trace(std::string("pose ") + f.file->name + ";" + std::to_string(f.instance));
    f.ptr->Pose();
    Know(int(&f - figures_.data()));
    // Leaves: slot 0 and every other slot that plays an animation, or none without slot 0.
    uint32_t leaves = 0;
    // With slot 0 playing anims/walk, another slot "wave" and a third anims/broken, two leaves are
    // expected. Empty slot 0 and the expected number is 0, although "wave" is still bound.
    if (f.slots[AnimatorSlotBase] >= 0 && animators_[f.slots[AnimatorSlotBase]].good) {
        for (int s : f.slots) leaves += s >= 0 && animators_[s].good ? 1 : 0;
    }
    if (f.good) {
        EXPECT_EQ(f.ptr->GetNumLeaves(), leaves) << f.file->name;
    }
}

void Session::AnimatorSetters() {
    const std::vector<int> held = HostAnimators();
    if (held.empty()) return;
    ModelAnimator& a = animators_[held[Pick(int(held.size()))]];
    const int which = Pick(5);
    Trace("animator " + a.name + ";" + std::to_string(a.instance) + " setter " +
          std::to_string(which));
    switch (which) {
    case 0: {
        const float speed = Uniform(-2.0f, 2.0f);
        a.ptr->SetSpeed(speed);
        EXPECT_EQ(a.ptr->GetSpeed(), speed);
        break;
    }
    case 1: {
        const bool loop = Chance(50);
        a.ptr->SetLoop(loop);
        EXPECT_EQ(a.ptr->IsLoop(), loop);
        break;
    }
    case 2: {
        // The two ranges overlap, so the end can come before the start. Both values must still be
        // returned exactly as they were set.
        const float start = Uniform(0.0f, 0.5f);
        const float end = Uniform(0.0f, 1.5f);
        a.ptr->SetStartTime(start);
        a.ptr->SetEndTime(end);
        EXPECT_EQ(a.ptr->GetStartTime(), start);
        EXPECT_EQ(a.ptr->GetEndTime(), end);
        break;
    }
    case 3:
        a.ptr->Rewind();
        EXPECT_EQ(a.ptr->GetEvalTime(), a.ptr->GetStartTime());
        break;
    default: a.ptr->Step(Uniform(0.0f, 0.2f)); break;
    }
}

void Session::Wait() {
    if (Chance(50)) {
        const std::vector<int> held = HostFigures();
        if (held.empty()) return;
        ModelFigure& f = figures_[held[Pick(int(held.size()))]];
        const bool initialize = Chance(50);
        Trace(std::string(initialize ? "wait initialise " : "wait build ") + f.file->name + ";" +
              std::to_string(f.instance));
        // Either wait must return false for a bad file instead of blocking or claiming success.
        // Afterwards the build has ended and the figure can be taken into the model.
        const bool ok = initialize ? f.ptr->WaitInitialize() : f.ptr->WaitBuild();
        EXPECT_EQ(ok, f.good) << f.file->name;
        Know(int(&f - figures_.data()));
        return;
    }
    const std::vector<int> held = HostAnimators();
    if (held.empty()) return;
    ModelAnimator& a = animators_[held[Pick(int(held.size()))]];
    Trace("wait animator " + a.name + ";" + std::to_string(a.instance));
    EXPECT_EQ(a.ptr->WaitInitialize(), a.good) << a.name;
    EXPECT_EQ(a.ptr->GetAnimationSet() != nullptr, a.good) << a.name;
}

void Session::QueryEmbedded() {
    const std::vector<int> held = HostFigures();
    if (held.empty()) return;
    const int id = held[Pick(int(held.size()))];
    const char* name = kSlotNames[Pick(int(std::size(kSlotNames)))];
    Trace(std::string("embedded ") + figures_[id].file->name + " \"" + name + "\"");
    zorvoAnimator* a = figures_[id].ptr->GetEmbeddedAnimator(GenerateNameHash(name));
    Know(id);
    const ModelFigure& f = figures_[id];
    const auto it = f.embedded.find(GenerateNameHash(name));
    // A bad figure has an empty embedded map, so null is expected of it for every name.
    EXPECT_EQ(a, it == f.embedded.end() ? nullptr : animators_[it->second].ptr)
        << f.file->name << " " << name;
}

void Session::Frame() {
    Trace("frame");
    framed_ = true;
    zorvoResourceManager& manager = zorvoResourceManager::Instance();
    // This has to come before DeleteDaemon(): a released figure may be gone afterwards, and its
    // animators, which others may have borrowed, could no longer be taken into the model.
    KnowBuilt();
    manager.DeleteDaemon();
    // Only resources alive before this collection are checked for removal. Entries that died in
    // earlier frames are left out, as their names may since have been registered again.
    std::vector<int> figuresBefore, animatorsBefore;
    for (size_t i = 0; i < figures_.size(); ++i)
        if (figures_[i].alive) figuresBefore.push_back(int(i));
    for (size_t i = 0; i < animators_.size(); ++i)
        if (animators_[i].alive) animatorsBefore.push_back(int(i));
    CollectDeletions();
    // An original of the same file still building (not known yet) registers animators of the
    // same names, and may get the memory of one deleted here: such a name says nothing.
    auto mayBeRemade = [&](const ModelAnimator& a) {
        if (a.maker < 0) return false;
        const std::string file = figures_[a.maker].file->name;
        for (size_t g = 0; g < figures_.size(); ++g) {
            const ModelFigure& f = figures_[g];
            if (f.alive && !f.known && f.family == int(g) && file == f.file->name) return true;
        }
        return false;
    };
    // A resource still leaving the builder thread goes in a later step.
    auto gone = [&] {
        for (int i : figuresBefore)
            if (!figures_[i].alive && Registered(figures_[i])) return false;
        for (int i : animatorsBefore)
            if (!animators_[i].alive && Registered(animators_[i]) && !mayBeRemade(animators_[i]))
                return false;
        return true;
    };
    // There is no delay when everything has already gone. Otherwise the daemon is run again after
    // each millisecond's sleep, up to 5000 times, before the frame fails.
    for (int i = 0; i < 5000 && !gone(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        manager.DeleteDaemon();
    }
    EXPECT_TRUE(gone()) << "a resource no one holds stays registered";
}

bool Session::Run(int ops) {
    failedAtStart_ = test::FailedParts();
    for (const FigureFile& file : kFigureFiles)
        if (!file.good) badNames_.insert(file.name);
    for (const AnimatorFile& file : kAnimatorFiles)
        if (!file.good) badNames_.insert(file.name);
    Start();
    testing::internal::CaptureStdout();
    bool ok = true;
    for (int op = 0; op < ops && ok; ++op) {
        // The limits are parts of a thousand: 9 percent new figures, 17 percent pointer binds, 9.5
        // percent frames. A restart takes the last five values, which is about 15 restarts in 3000
        // operations.
        const int r = Pick(1000);
        if (r < 90)
            NewFigure();
        else if (r < 150)
            NewAnimator();
        else if (r < 210)
            ReleaseFigure();
        else if (r < 250)
            ReleaseAnimator();
        else if (r < 420)
            BindPointer();
        else if (r < 500)
            BindName();
        else if (r < 560)
            Weights();
        else if (r < 640)
            StepFigure();
        else if (r < 680)
            EvalTime();
        else if (r < 760)
            PoseFigure();
        else if (r < 820)
            AnimatorSetters();
        else if (r < 870)
            Wait();
        else if (r < 900)
            QueryEmbedded();
        else if (r < 995)
            Frame();
        else {
            const bool giveBack = Chance(50);
            Trace(giveBack ? "shut down after giving back" : "shut down holding");
            ShutDown(giveBack);
            Start();
        }
        // After a failure the model may no longer match the engine, so a further check would only
        // bury the first message.
        if (!Failed()) Check();
        // The log so far, at each frame and at the end.
        if (Failed() || op + 1 == ops || framed_) {
            framed_ = false;
            // Reading the log ends the capture. It is started again below after a success, while
            // after a failure it stays off so that the log and the trace reach the real output.
            const std::string log = testing::internal::GetCapturedStdout();
            if (!Failed()) CheckLog(log);
            if (Failed()) {
                std::printf("%s", log.c_str()); // the failures were written there too
                Report();
                ok = false;
            } else {
                testing::internal::CaptureStdout();
            }
        }
    }
    if (ok) {
        // The final shut-down gives everything back, so each seed that got this far also ends with
        // the check that nothing stays registered.
        ShutDown(true);
        const std::string log = testing::internal::GetCapturedStdout();
        if (!Failed()) CheckLog(log);
        if (Failed()) {
            std::printf("%s", log.c_str());
            Report();
            ok = false;
        }
    } else {
        // Here the model cannot be relied on, so no reference is given back through it. The engine
        // is only taken down, which lets later tests create it anew.
        zorvoRenderContext::Delete();
        zorvoResourceManager::Delete();
    }
    return ok;
}

// An unset or empty variable gives the fallback, and text that does not begin with a number gives
// 0.
int EnvInt(const char* name, int fallback) {
    const char* text = std::getenv(name);
    if (!text || !*text) return fallback;
    return std::atoi(text);
}

class RandomHostSession : public testing::Test {
protected:
    // The names must match the two file tables, which leave out the extensions. In each list of
    // animations the unnamed one comes first, because the first is the base animation.
    void SetUp() override {
        zorvoFios::SetRoot(dir.Path().c_str());
        dir.WriteFile("figs/a0.zorf", Figure({{nullptr, 31}, {"wave", 16}, {"jump", 9}}));
        dir.WriteFile("figs/a1.zorf", Figure({{nullptr, 21}, {"wave", 11}}));
        dir.WriteFile("figs/still.zorf", Figure({}));
        std::string truncated = Figure({{nullptr, 31}});
        // Half of a valid file keeps an intact beginning, so loading fails on missing data and not
        // on the header alone.
        truncated.resize(truncated.size() / 2);
        dir.WriteFile("figs/bad.zorf", truncated);
        std::string old = Figure({{nullptr, 31}});
        old[0] = 11; // the version field
        dir.WriteFile("figs/old.zorf", old);
        dir.WriteFile("anims/walk.zora", MovingAnimation(GenerateNameHash("walk"), 31));
        dir.WriteFile("anims/hop.zora", MovingAnimation(GenerateNameHash("hop"), 7));
        dir.WriteFile("anims/broken.zora", std::string(64, '\x5A'));
    }

    test::TempDir dir;
};

TEST_F(RandomHostSession, ModelHoldsForEverySeed) {
    // The lower limit of 1 keeps the division valid and leaves at least one operation. With a
    // sample of 4, the default 3000 operations become 750.
    const int sample = std::max(1, EnvInt("ZORVO_TEST_SAMPLE", 1));
    const int ops = std::max(1, EnvInt("ZORVO_SESSION_OPS", 3000) / sample);
    // A negative value means no replay, so seed 0 can be asked for as well.
    const int replay = EnvInt("ZORVO_SESSION_SEED", -1);
    std::vector<uint32_t> seeds;
    if (replay >= 0)
        seeds.push_back(uint32_t(replay));
    else
        seeds = {1, 2, 3, 4};
    for (uint32_t seed : seeds) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        Session session(dir, seed);
        // The first failing seed ends the test, which keeps its trace as the last one printed.
        if (!session.Run(ops)) break;
    }
}

} // namespace
