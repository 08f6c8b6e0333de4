/*
 * Tests an editable string-to-integer trie, its packed array form and the conversions between
 * them. Save turns the editable form into a node array and a name pool, which the helper here
 * takes over; the same arrays then feed the packed look-up, Load, the validity check and the fuzz
 * seeds. Some tests pin node layouts worked out by hand, so a change to the insertion or packing
 * order shows up even when look-ups still succeed. Others damage one field of a good image and
 * expect a refusal. The last test runs random edits beside a std::map and then compares the saved
 * and reloaded forms with it.
 */
#include <zorvo/core/zorvoDictionary.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <utility>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <zorvo/core/zorvoStaticDictionary.h>

#include "support/FuzzSeed.h"

namespace {

using namespace zorvo;

// The packed form of a dictionary, owning what Save allocated.
struct Packed {
    std::vector<PatriciaPackedNode> nodes;
    std::string pool; // padded to a multiple of 4
    // The size as Save reports it, without the padding: 3 for the single key "a", whose padded
    // pool holds 4 bytes.
    uint32_t poolSize = 0;

    // Copies both arrays and then frees them with delete[], so the caller owns nothing raw.
    // Copying the rounded-up size relies on Save allocating the padding too: a poolSize of 5 gives
    // (5 + 3) & ~3 = 8 bytes.
    static Packed Of(const zorvoDictionary& d) {
        Packed p;
        PatriciaPackedNode* nodes = nullptr;
        char* pool = nullptr;
        const uint32_t count = d.Save(nodes, pool, p.poolSize);
        // A refused Save hands out no arrays, so there is nothing to free. The result then has no
        // nodes, which tells it apart from an empty dictionary with its one header node.
        if (count == 0) return p;
        p.nodes.assign(nodes, nodes + count);
        p.pool.assign(pool, (p.poolSize + 3) & ~3u);
        delete[] nodes;
        delete[] pool;
        return p;
    }
    uint32_t Count() const { return static_cast<uint32_t>(nodes.size()); }
    // Passes pointers into this object's own storage; the tests keep the Packed alive and
    // unchanged for as long as they use the result.
    zorvoStaticDictionary Static() const { return {nodes.data(), pool.data(), Count()}; }
    // Gives the padded pool size, not poolSize, because the padding is part of the array. A false
    // result means the arrays were refused.
    bool Load(zorvoDictionary& d) const {
        return d.Load(nodes.data(), pool.data(), Count(), pool.size());
    }
    // The sizes are compared first, so memcmp cannot run past the shorter node array. Each node is
    // 12 bytes, four 16-bit fields and a 32-bit one, which leaves no gaps whose contents could
    // differ.
    bool operator==(const Packed& o) const {
        return poolSize == o.poolSize && pool == o.pool && nodes.size() == o.nodes.size() &&
               std::memcmp(nodes.data(), o.nodes.data(), 12 * nodes.size()) == 0;
    }
    // The Dictionary harness's input: count, pool size, nodes, pool, then a key.
    std::string FuzzInput(const std::string& key) const {
        // The two counts fill the first 8 bytes, and the size is the padded one. An empty
        // dictionary thus gives 8 + 12 + 4 = 24 bytes before the key, which is appended without a
        // terminator.
        std::string bytes(8, '\0');
        const uint32_t count = Count(), size = static_cast<uint32_t>(pool.size());
        std::memcpy(&bytes[0], &count, 4);
        std::memcpy(&bytes[4], &size, 4);
        bytes.append(reinterpret_cast<const char*>(nodes.data()), 12 * nodes.size());
        return bytes + pool + key;
    }
};

// Expected field values of one packed node. Bits count from the start of the key, lowest bit of
// each byte first, so bit 16 is the lowest bit of byte 2; the header uses -1. A link to a node
// with a greater bit leads down; any other link leads up or to the node itself and ends the
// search. The name is a byte offset into the pool.
struct Node {
    int16_t bit;
    uint16_t entry, left, right;
    uint32_t name;
};

void ExpectNodes(const Packed& p, const std::vector<Node>& expected) {
    // Stops this helper before it could index past the shorter list. The calling test still
    // carries on after such a failure.
    ASSERT_EQ(p.nodes.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE("node " + std::to_string(i));
        EXPECT_EQ(p.nodes[i].bit, expected[i].bit);
        EXPECT_EQ(p.nodes[i].entry, expected[i].entry);
        EXPECT_EQ(p.nodes[i].left, expected[i].left);
        EXPECT_EQ(p.nodes[i].right, expected[i].right);
        EXPECT_EQ(p.nodes[i].name, expected[i].name);
    }
}

// ---------------------------------------------------------------------------------------------
// Packed layouts, derived by hand from the insertion and packing rules.

TEST(DictionarySave, EmptyDictionaryIsTheHeaderAndFourZeroBytes) {
    zorvoDictionary d;
    const Packed p = Packed::Of(d);
    ExpectNodes(p, {{-1, 0xFFFF, 0, 0, 0}});
    // The one byte is the terminator of the header's empty name; padding brings the pool to 4.
    EXPECT_EQ(p.poolSize, 1u);
    EXPECT_EQ(p.pool, std::string(4, '\0'));
    zorvo::test::WriteFuzzSeed("Dictionary", "empty", p.FuzzInput(""));
}

TEST(DictionarySave, SmallTriesHaveTheirExactLayouts) {
    struct Case {
        const char* label;
        std::vector<std::pair<const char*, int32_t>> keys;
        std::vector<Node> nodes;
        std::string pool;
        uint32_t poolSize;
    };
    // To follow one look-up, take "b" (0x62) in the "a-b" case. The header's right link leads to
    // node 1, where bit 0 of the key is 0, so the left link leads to node 2. Bit 1 is 1, and node
    // 2's right link is itself, which ends the search. The name at offset 3 is "b", so the result
    // is entry 1.
    const Case cases[] = {
        // "a" = 0x61 differs from "" first at bit 0; its bit 0 is 1, so its right link is itself
        // and its left one leads up to the header.
        {"a", {{"a", 5}}, {{-1, 0xFFFF, 0, 1, 0}, {0, 5, 0, 1, 1}}, std::string("\0a\0\0", 4), 3},
        // "b" = 0x62 ends at the header through a's left link and differs from "" at bit 1; it
        // goes below a on the left, packed after a's (empty) right side.
        {"a-b",
         {{"a", 0}, {"b", 1}},
         {{-1, 0xFFFF, 0, 1, 0}, {0, 0, 2, 1, 1}, {1, 1, 0, 2, 3}},
         std::string("\0a\0b\0\0\0\0", 8),
         5},
        // "abc" differs from "ab" at the terminating zero: byte 2, bit 0 ('c' = 0x63).
        {"prefix",
         {{"ab", 1}, {"abc", 2}},
         {{-1, 0xFFFF, 0, 1, 0}, {0, 1, 0, 2, 1}, {16, 2, 1, 2, 4}},
         std::string("\0ab\0abc\0", 8),
         8},
        // Insertion order changes which node holds which key, not what is found.
        {"prefix-reversed",
         {{"abc", 2}, {"ab", 1}},
         {{-1, 0xFFFF, 0, 1, 0}, {0, 2, 0, 2, 1}, {16, 1, 2, 1, 5}},
         std::string("\0abc\0ab\0", 8),
         8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        zorvoDictionary d;
        for (const auto& [key, value] : c.keys) ASSERT_TRUE(d.Insert(key, value));
        const Packed p = Packed::Of(d);
        ExpectNodes(p, c.nodes);
        EXPECT_EQ(p.pool, c.pool);
        EXPECT_EQ(p.poolSize, c.poolSize);
        const zorvoStaticDictionary packed = p.Static();
        for (const auto& [key, value] : c.keys) {
            EXPECT_EQ(d.Lookup(key), value);
            EXPECT_EQ(packed.Lookup(key), value);
        }
        // Near misses matter here: with only "a" stored, "aa" takes the same links and ends at the
        // same node, so only the final comparison of the whole name turns it down.
        for (const char* absent : {"", "abd", "b", "c", "aa"}) {
            if (d.Lookup(absent) != -1) continue; // one of this case's keys
            EXPECT_EQ(packed.Lookup(absent), -1) << absent;
        }
        zorvo::test::WriteFuzzSeed("Dictionary", std::string("layout-") + c.label,
                                   p.FuzzInput(c.keys[0].first));
    }
}

// ---------------------------------------------------------------------------------------------
// Editable dictionary.

TEST(Dictionary, InsertLooksUpAndRefusesDuplicates) {
    zorvoDictionary d;
    // The header node is counted, so an empty dictionary has a count of 1.
    EXPECT_EQ(d.Count(), 1u);
    EXPECT_TRUE(d.Insert("a", 5));
    EXPECT_EQ(d.Lookup("a"), 5);
    EXPECT_EQ(d.Lookup("b"), -1);
    EXPECT_EQ(d.Lookup(""), -1);
    EXPECT_EQ(d.Lookup(nullptr), -1);
    // A refused duplicate must leave the first value in place, which the next look-up confirms.
    EXPECT_FALSE(d.Insert("a", 7));
    EXPECT_EQ(d.Lookup("a"), 5);
    EXPECT_FALSE(d.Insert("", 3)); // the header's key
    EXPECT_FALSE(d.Insert(nullptr, 3));
    EXPECT_EQ(d.Count(), 2u);
}

TEST(Dictionary, DeletingEveryKeyGivesBackTheEmptyDictionary) {
    zorvoDictionary d;
    // "h" is a prefix of "hero" and "hero" of "hero.zorf", so the nodes of these keys lie on
    // shared paths and deleting one has to relink others.
    const std::vector<std::string> keys = {"hero.zorf", "hero", "textures/skin.zori", "h", "z"};
    for (size_t i = 0; i < keys.size(); ++i) ASSERT_TRUE(d.Insert(keys[i].c_str(), int32_t(i)));
    EXPECT_FALSE(d.Delete(""));
    EXPECT_FALSE(d.Delete("her"));
    EXPECT_FALSE(d.Delete(nullptr));
    for (size_t i = 0; i < keys.size(); ++i) {
        ASSERT_TRUE(d.Delete(keys[i].c_str())) << keys[i];
        EXPECT_FALSE(d.Delete(keys[i].c_str()));
        // The keys not yet deleted are looked up after each step, so a link broken by one deletion
        // is reported at that step rather than at the end.
        for (size_t j = i + 1; j < keys.size(); ++j) EXPECT_EQ(d.Lookup(keys[j].c_str()), int(j));
    }
    // Comparing the packed forms also checks the header's links, which a count of 1 alone would
    // not show.
    EXPECT_EQ(Packed::Of(d), Packed::Of(zorvoDictionary()));
}

TEST(Dictionary, DeleteByDataFollowsOnePath) {
    zorvoDictionary d;
    ASSERT_TRUE(d.Insert("a", 0));
    ASSERT_TRUE(d.Insert("b", 1));
    // The path is header, a (right down-link), b (a's left down-link).
    EXPECT_FALSE(d.DeleteByData(-1)); // the header's own value: its key cannot go
    // No key holds 9, so nothing is removed and both keys remain for the next steps.
    EXPECT_FALSE(d.DeleteByData(9));
    // The deeper node goes first; "a" then stays reachable from the header for the deletion of
    // value 0 below.
    EXPECT_TRUE(d.DeleteByData(1));
    EXPECT_EQ(d.Lookup("b"), -1);
    EXPECT_TRUE(d.DeleteByData(0));
    EXPECT_EQ(d.Count(), 1u);
}

TEST(Dictionary, CopiesAreDeep) {
    zorvoDictionary original;
    original.Insert("one", 1);
    original.Insert("two", 2);
    zorvoDictionary copy(original);
    zorvoDictionary assigned;
    assigned.Insert("gone", 9);
    // The target already holds a key. Assignment has to replace the contents, not merge them, so
    // "gone" must no longer be found.
    assigned = original;
    // Taken before the original is edited, so that both copies can be compared with its earlier
    // state.
    const Packed before = Packed::Of(original);
    original.Delete("one");
    original.Insert("three", 3);
    for (const zorvoDictionary* d : {&copy, &assigned}) {
        EXPECT_EQ(d->Lookup("one"), 1);
        EXPECT_EQ(d->Lookup("three"), -1);
        EXPECT_EQ(d->Lookup("gone"), -1);
        EXPECT_EQ(Packed::Of(*d), before);
    }
    // Self-assignment must keep the contents; freeing the target's nodes before copying would lose
    // "two".
    assigned = assigned;
    EXPECT_EQ(assigned.Lookup("two"), 2);
}

TEST(Dictionary, SaveRefusesWhatThePackedFormCannotHold) {
    // True only if Save returns 0 and leaves all three output arguments as they were. The two
    // marker addresses are only compared, never read or freed; if Save succeeds it has replaced
    // them with real arrays, which are freed here.
    auto refused = [](const zorvoDictionary& d) {
        PatriciaPackedNode* nodes = reinterpret_cast<PatriciaPackedNode*>(0x10);
        char* pool = reinterpret_cast<char*>(0x20);
        uint32_t size = 77;
        const bool none = d.Save(nodes, pool, size) == 0;
        if (!none) {
            delete[] nodes;
            delete[] pool;
            return false;
        }
        return nodes == reinterpret_cast<PatriciaPackedNode*>(0x10) &&
               pool == reinterpret_cast<char*>(0x20) && size == 77;
    };
    {
        zorvoDictionary d;
        // The entry field has 16 bits and the header holds 0xFFFF in it, so 65534 is the largest
        // value a key can be saved with. A negative value such as -2 does not fit either.
        d.Insert("a", 65535);
        EXPECT_TRUE(refused(d));
        d.Delete("a");
        d.Insert("a", 65534);
        EXPECT_FALSE(refused(d));
        d.Insert("b", -2);
        EXPECT_TRUE(refused(d));
    }
    {
        // Two keys that first differ after 4096 bytes need a bit position above 32767.
        zorvoDictionary d;
        // The first 4096 bytes cover bits 0 to 32767. 'a' (0x61) and 'b' (0x62) differ in their
        // lowest bit, so the second key needs bit 32768, one more than a signed 16-bit field
        // holds. The first key alone is fine, since it parts from the empty name at bit 0.
        const std::string base(4096, 'k');
        d.Insert((base + "a").c_str(), 1);
        EXPECT_FALSE(refused(d));
        d.Insert((base + "b").c_str(), 2);
        EXPECT_TRUE(refused(d));
    }
    {
        // Long keys are fine as long as they part early; the pool is sized exactly.
        zorvoDictionary d;
        const std::string a = "a" + std::string(1000, 'x'), b = "b" + std::string(2000, 'y');
        d.Insert(a.c_str(), 1);
        d.Insert(b.c_str(), 2);
        const Packed p = Packed::Of(d);
        // One byte for the empty name, then each key with its first letter and its terminator: 1 +
        // 1000 + 1 and 1 + 2000 + 1.
        EXPECT_EQ(p.poolSize, 1u + 1002u + 2002u);
        EXPECT_EQ(p.Static().Lookup(b.c_str()), 2);
    }
    {
        // 65535 keys and the header fill the 16-bit indices; one more key does not fit.
        zorvoDictionary d;
        char key[16];
        // The values run from 0 to 65534, so each can be saved and the node count is the only
        // limit in play. The nodes take indices 0 to 65535; a further key would need index 65536.
        for (int i = 0; i < 65535; ++i) {
            std::snprintf(key, sizeof key, "k%d", i);
            ASSERT_TRUE(d.Insert(key, i % 65535));
        }
        const Packed p = Packed::Of(d);
        ASSERT_EQ(p.Count(), 65536u);
        EXPECT_EQ(p.Static().Lookup("k65534"), 65534 % 65535);
        d.Insert("one more", 0);
        EXPECT_TRUE(refused(d));
    }
}

// ---------------------------------------------------------------------------------------------
// Packed dictionary.

TEST(StaticDictionary, ScanFindsNamesContainingThePattern) {
    zorvoDictionary d;
    d.Insert("hero.zorf", 0);
    d.Insert("textures/hero.zori", 1);
    d.Insert("map.zorf", 2);
    const Packed p = Packed::Of(d);
    const zorvoStaticDictionary packed = p.Static();
    zorvo::test::WriteFuzzSeed("Dictionary", "scan", p.FuzzInput("hero"));
    // The cursor is both the node to start from and the result: on a match it holds the index of
    // the node found, and on a miss it ends at the node count.
    int32_t cursor = 0;
    EXPECT_EQ(packed.Scan("", cursor), 0); // the header's empty name
    std::vector<std::string> found;
    cursor = 0;
    while (packed.Scan("hero", cursor) >= 0) {
        found.push_back(p.pool.data() + p.nodes[cursor].name);
        // Steps past the match; without this the next Scan would find the same node again and the
        // loop would not end.
        ++cursor;
    }
    EXPECT_EQ(found.size(), 2u);
    // Three keys and the header make four nodes, so 4 means the scan ran to the end.
    EXPECT_EQ(cursor, 4);
    cursor = 1;
    EXPECT_EQ(packed.Scan("nothing", cursor), -1);
    EXPECT_EQ(cursor, 4);
    // A negative start is refused outright and the cursor is left as it was.
    cursor = -1;
    EXPECT_EQ(packed.Scan("", cursor), -1);
    EXPECT_EQ(cursor, -1);
    // The editable form has no packed arrays to scan or dump.
    cursor = 0;
    EXPECT_EQ(d.Scan("", cursor), -1);
    testing::internal::CaptureStdout();
    d.Dump();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    testing::internal::CaptureStdout();
    // A count of 1 limits the dump to the header. Its right link still shows 1 because the node
    // itself is unchanged, and the bit of -1 prints as ffffffff.
    zorvoStaticDictionary(p.nodes.data(), p.pool.data(), 1).Dump();
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "bit:ffffffff, entry:65535, left:0, right:1, \n");
}

TEST(StaticDictionary, ReadsNoKeyByteBeyondItsTerminator) {
    zorvoDictionary d;
    d.Insert("ab", 1);
    d.Insert("abc", 2); // tested at bit 16, past the end of "a" and "ab"
    d.Insert("abcdefgh", 3);
    const Packed p = Packed::Of(d);
    const zorvoStaticDictionary packed = p.Static();
    // "a" takes 2 bytes with its terminator, yet its path reaches the node that tests bit 16, in
    // byte 2. The look-up has to take that bit as 0 without reading it.
    for (const char* text : {"a", "ab", "abcdefg"}) {
        // A heap block of exactly the key's size, so a read past it is caught by ASan.
        std::vector<char> key(text, text + std::strlen(text) + 1);
        EXPECT_EQ(packed.Lookup(key.data()), d.Lookup(text)) << text;
    }
    zorvoStaticDictionary empty;
    EXPECT_EQ(empty.Lookup("ab"), -1);
    EXPECT_EQ(packed.Lookup(nullptr), -1);
}

TEST(StaticDictionary, ValidationChecksLinksNamesAndThePoolsEnd) {
    zorvoDictionary d;
    d.Insert("a", 0);
    d.Insert("b", 1);
    const Packed good = Packed::Of(d);
    EXPECT_TRUE(zorvoStaticDictionary::IsValid(good.nodes.data(), good.Count(), good.pool.data(),
                                               good.pool.size()));
    struct Row {
        const char* label;
        void (*mutate)(Packed&);
    };
    // The good image has 3 nodes and an 8-byte pool, so a link of 3 and a name offset of 8 are the
    // first values out of range. The final zero matters because it ends a name read from any
    // offset inside the pool.
    const Row rows[] = {
        {"left link out of range", [](Packed& p) { p.nodes[1].left = 3; }},
        {"right link out of range", [](Packed& p) { p.nodes[2].right = 0xFFFF; }},
        {"name offset out of range", [](Packed& p) { p.nodes[2].name = 8; }},
        {"pool without its zero", [](Packed& p) { p.pool.back() = 'x'; }},
        {"empty pool", [](Packed& p) { p.pool.clear(); }},
        {"no nodes", [](Packed& p) { p.nodes.clear(); }},
    };
    for (const Row& row : rows) {
        Packed p = good;
        row.mutate(p);
        EXPECT_FALSE(
            zorvoStaticDictionary::IsValid(p.nodes.data(), p.Count(), p.pool.data(), p.pool.size()))
            << row.label;
        zorvoDictionary loaded;
        // The key put in beforehand shows that a refused Load empties the dictionary instead of
        // keeping its old contents.
        loaded.Insert("kept", 1);
        EXPECT_FALSE(p.Load(loaded)) << row.label;
        EXPECT_EQ(loaded.Count(), 1u);
        EXPECT_EQ(loaded.Lookup("kept"), -1);
    }
    // The array really holds 3 nodes, so the count has to be refused before the nodes are walked.
    EXPECT_FALSE(zorvoStaticDictionary::IsValid(good.nodes.data(), 65537, good.pool.data(),
                                                good.pool.size()));
}

TEST(DictionaryLoad, RefusesArraysThatAreNotAWellFormedTrie) {
    zorvoDictionary d;
    d.Insert("a", 0);
    d.Insert("b", 1);
    d.Insert("c", 2);
    const Packed good = Packed::Of(d);
    // "c" (0x63) parts from "a" at bit 1 on a's right, "b" from "" at bit 1 on a's left:
    // 0 header -> 1 a(bit 0) with 2 c(bit 1) on the right (packed first) and 3 b(bit 1).
    ExpectNodes(good, {{-1, 0xFFFF, 0, 1, 0}, {0, 0, 3, 2, 1}, {1, 2, 1, 2, 3}, {1, 1, 0, 3, 5}});
    // The unchanged image must load and save back to the same bytes, so the refusals below come
    // from the one field each row changes.
    zorvoDictionary check;
    ASSERT_TRUE(good.Load(check));
    ASSERT_EQ(Packed::Of(check), good);

    struct Row {
        const char* label;
        void (*mutate)(Packed&);
    };
    // These rows keep links and names in range but break the trie's shape. A left link of 2 at
    // node 1 reaches "c" twice and leaves "b" unreached; node 2's left link to 3 names a sibling,
    // not an ancestor. Bit 3 is wrong for "c" because 0x63 and 0x61 first differ at bit 1.
    // Swapping node 1's links puts "c", whose bit 0 is 1, on the side for 0.
    const Row rows[] = {
        {"header bit not -1", [](Packed& p) { p.nodes[0].bit = 0; }},
        {"header left not itself", [](Packed& p) { p.nodes[0].left = 1; }},
        {"header name not empty", [](Packed& p) { p.nodes[0].name = 1; }},
        {"empty header with more nodes", [](Packed& p) { p.nodes[0].right = 0; }},
        {"node reached by two down-links", [](Packed& p) { p.nodes[1].left = 2; }},
        {"node no down-link reaches", [](Packed& p) { p.nodes[1].left = 0; }},
        {"up-link to a node that is no ancestor", [](Packed& p) { p.nodes[2].left = 3; }},
        {"two nodes with one name", [](Packed& p) { p.nodes[3].name = 3; }},
        {"bit that is not the crit bit", [](Packed& p) { p.nodes[2].bit = 3; }},
        {"left and right the wrong way round",
         [](Packed& p) { std::swap(p.nodes[1].left, p.nodes[1].right); }},
    };
    for (const Row& row : rows) {
        Packed p = good;
        row.mutate(p);
        zorvoDictionary loaded;
        loaded.Insert("kept", 1);
        EXPECT_FALSE(p.Load(loaded)) << row.label;
        EXPECT_EQ(loaded.Count(), 1u) << row.label;
        EXPECT_EQ(loaded.Lookup("kept"), -1);
        // A constructor has no result to return, so refused arrays show up as an empty dictionary
        // with a count of 1.
        zorvoDictionary constructed(p.nodes.data(), p.pool.data(), p.Count(), p.pool.size());
        EXPECT_EQ(constructed.Count(), 1u) << row.label;
        // The packed look-up stays inside the arrays whatever their shape.
        if (zorvoStaticDictionary::IsValid(p.nodes.data(), p.Count(), p.pool.data(), p.pool.size()))
            p.Static().Lookup("b");
    }
}

// ---------------------------------------------------------------------------------------------
// Against std::map, through every form.

TEST(DictionaryProperty, MatchesAMapThroughEditsSaveAndLoad) {
    // The generator's output is fixed by the C++ standard and is used through % alone, so a seed
    // named in a failure gives the same steps again on any platform.
    for (uint32_t seed : {1u, 2u, 3u, 42u, 1234u}) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 rng(seed);
        // Short keys over a small alphabet: many shared prefixes and keys that prefix others.
        auto randomKey = [&] {
            // One to five characters, so the empty key, which Insert refuses, does not occur.
            std::string key(1 + rng() % 5, 'a');
            // Indices 0 to 5 pick a real character and never the literal's terminator, which would
            // cut the key short. The \xff byte exercises characters with the top bit set.
            for (char& c : key) c = "abc/\x01\xff"[rng() % 6];
            return key;
        };
        zorvoDictionary d;
        std::map<std::string, int32_t> model;
        for (int step = 0; step < 3000; ++step) {
            const std::string key = randomKey();
            // Two steps in three insert and one deletes, so the dictionary grows while deletions
            // still often hit a stored key.
            switch (rng() % 3) {
            case 0:
            case 1: {
                // Stays within 0 to 65534, so the dictionary can still be saved after the edits.
                const int32_t value = static_cast<int32_t>(rng() % 65535);
                // emplace keeps the old value when the key exists, just as Insert does, so its
                // flag is the result Insert should give.
                const bool fresh = model.emplace(key, value).second;
                ASSERT_EQ(d.Insert(key.c_str(), value), fresh) << key;
                break;
            }
            default: ASSERT_EQ(d.Delete(key.c_str()), model.erase(key) == 1) << key;
            }
            const auto it = model.find(key);
            ASSERT_EQ(d.Lookup(key.c_str()), it == model.end() ? -1 : it->second);
        }
        ASSERT_EQ(d.Count(), model.size() + 1);
        for (const auto& [key, value] : model) ASSERT_EQ(d.Lookup(key.c_str()), value);

        const Packed saved = Packed::Of(d);
        // Also shows that Save did not refuse, since the count would then be 0.
        ASSERT_EQ(saved.Count(), d.Count());
        ASSERT_TRUE(zorvoStaticDictionary::IsValid(saved.nodes.data(), saved.Count(),
                                                   saved.pool.data(), saved.pool.size()));
        const zorvoStaticDictionary packed = saved.Static();
        zorvoDictionary loaded;
        ASSERT_TRUE(saved.Load(loaded));
        // Fresh random keys test both stored and absent names; the packed and the loaded form must
        // each agree with the map.
        for (int probe = 0; probe < 500; ++probe) {
            const std::string key = randomKey();
            const auto it = model.find(key);
            const int32_t expected = it == model.end() ? -1 : it->second;
            ASSERT_EQ(packed.Lookup(key.c_str()), expected) << key;
            ASSERT_EQ(loaded.Lookup(key.c_str()), expected) << key;
        }
        // Load followed by Save must give back the same node order, links and pool, not merely the
        // same look-ups.
        ASSERT_EQ(Packed::Of(loaded), saved);
        // The loaded trie is a full editable one.
        for (const auto& [key, value] : model) ASSERT_TRUE(loaded.Delete(key.c_str())) << key;
        EXPECT_EQ(Packed::Of(loaded), Packed::Of(zorvoDictionary()));
    }
}

} // namespace
