#include <zorvo/core/zorvoDictionary.h>

#include <cstdlib>
#include <cstring>
#include <new>
#include <unordered_map>
#include <utility>
#include <vector>

namespace zorvo {
namespace {

// Largest bit position and value range the packed node's 16-bit fields hold.
constexpr int32_t kMaxPackedBit = 32767;
constexpr int32_t kMaxPackedValue = 65534;

} // namespace

zorvoDictionary::zorvoDictionary() { InitNode(); }

zorvoDictionary::zorvoDictionary(const PatriciaPackedNode* nodes_, const char* names_,
                                 uint32_t count_, uint64_t poolSize) {
    InitNode();
    Load(nodes_, names_, count_, poolSize);
}

zorvoDictionary::zorvoDictionary(const zorvoDictionary& other) : zorvoStaticDictionary() {
    if (!CopyFrom(other)) InitNode();
}

zorvoDictionary& zorvoDictionary::operator=(const zorvoDictionary& other) {
    if (this != &other) {
        ClearAll();
        if (!CopyFrom(other)) InitNode();
    }
    return *this;
}

zorvoDictionary::~zorvoDictionary() { ClearAll(); }

char* zorvoDictionary::KeyDup(const char* key, std::size_t length) {
    char* copy = static_cast<char*>(std::malloc(length + 1));
    if (!copy) return nullptr;
    std::memcpy(copy, key, length);
    copy[length] = '\0';
    return copy;
}

zorvoDictionary::PatriciaNode* zorvoDictionary::NewNode(int32_t bit, const char* key,
                                                        std::size_t length, int32_t value) {
    auto* node = static_cast<PatriciaNode*>(std::malloc(sizeof(PatriciaNode)));
    if (!node) return nullptr;
    node->key = KeyDup(key, length);
    if (!node->key) {
        std::free(node);
        return nullptr;
    }
    node->bit = bit;
    node->value = value;
    node->left = node;
    node->right = node;
    return node;
}

void zorvoDictionary::FreeNode(PatriciaNode* node) {
    std::free(node->key);
    std::free(node);
}

bool zorvoDictionary::InitNode() {
    header = NewNode(-1, "", 0, -1);
    count = header ? 1 : 0;
    return header != nullptr;
}

void zorvoDictionary::ClearAll() {
    if (header) {
        // Every node but the header hangs from exactly one down-link (a link to a larger bit).
        // Up-links lead back to visited nodes, so nothing is freed until all are found.
        std::vector<PatriciaNode*> all{header};
        for (std::size_t i = 0; i < all.size(); ++i) {
            PatriciaNode* node = all[i];
            if (node->left->bit > node->bit) all.push_back(node->left);
            if (node->right->bit > node->bit) all.push_back(node->right);
        }
        for (PatriciaNode* node : all) FreeNode(node);
    }
    header = nullptr;
    count = 0;
}

bool zorvoDictionary::CopyFrom(const zorvoDictionary& other) {
    header = nullptr;
    count = 0;
    if (!other.header) return true;
    std::unordered_map<const PatriciaNode*, PatriciaNode*> copies;
    std::vector<const PatriciaNode*> stack{other.header};
    bool ok = true;
    while (!stack.empty()) {
        const PatriciaNode* node = stack.back();
        stack.pop_back();
        PatriciaNode* copy = NewNode(node->bit, node->key, std::strlen(node->key), node->value);
        if (!copy) {
            ok = false;
            break;
        }
        copies.emplace(node, copy);
        if (node->left->bit > node->bit) stack.push_back(node->left);
        if (node->right->bit > node->bit) stack.push_back(node->right);
    }
    if (!ok) {
        for (auto& [original, copy] : copies) FreeNode(copy);
        return false;
    }
    // Up-links lead to ancestors, which are all copied too.
    for (auto& [original, copy] : copies) {
        copy->left = copies.find(original->left)->second;
        copy->right = copies.find(original->right)->second;
    }
    header = copies.find(other.header)->second;
    count = other.count;
    return true;
}

int32_t zorvoDictionary::bit_first_different(const char* a, const char* b) {
    std::size_t i = 0;
    while (a[i] == b[i]) ++i;
    const unsigned differing = static_cast<unsigned char>(a[i] ^ b[i]);
    return static_cast<int32_t>(8 * i) + __builtin_ctz(differing);
}

zorvoDictionary::PatriciaNode* zorvoDictionary::LookupNode(const char* key,
                                                           std::size_t length) const {
    const PatriciaNode* previous = header;
    PatriciaNode* node = header->right;
    while (node->bit > previous->bit) {
        previous = node;
        node = bit_get(key, length, node->bit) ? node->right : node->left;
    }
    return node;
}

int32_t zorvoDictionary::Lookup(const char* key) const {
    if (!key || !header) return -1;
    const PatriciaNode* node = LookupNode(key, std::strlen(key));
    return key_compare(node->key, key) ? node->value : -1;
}

bool zorvoDictionary::Insert(const char* key, int32_t value) {
    if (!key || !header) return false;
    const std::size_t length = std::strlen(key);
    const PatriciaNode* found = LookupNode(key, length);
    if (key_compare(found->key, key)) return false;
    const int32_t b = bit_first_different(key, found->key);

    PatriciaNode* parent = header;
    PatriciaNode* target = header->right;
    while (target->bit > parent->bit && target->bit < b) {
        parent = target;
        target = bit_get(key, length, target->bit) ? target->right : target->left;
    }
    PatriciaNode* node = NewNode(b, key, length, value);
    if (!node) return false;
    if (bit_get(key, length, b))
        node->left = target;
    else
        node->right = target;
    if (bit_get(key, length, parent->bit))
        parent->right = node;
    else
        parent->left = node;
    ++count;
    return true;
}

bool zorvoDictionary::Delete(const char* key) {
    if (!key || !*key || !header) return false;
    const std::size_t length = std::strlen(key);
    // g is p's parent, p the last node passed, x the node p's up-link (or self-link) leads to.
    PatriciaNode* g = header;
    PatriciaNode* p = header;
    PatriciaNode* x = header->right;
    while (x->bit > p->bit) {
        g = p;
        p = x;
        x = bit_get(key, length, x->bit) ? x->right : x->left;
    }
    // The header holds the empty key, so a match is never the header and p is a real node.
    if (!key_compare(x->key, key)) return false;

    // Work out every change before making any: p leaves the tree, x takes over p's key.
    PatriciaNode* const away = bit_get(key, length, p->bit) ? p->left : p->right;
    PatriciaNode** upLinkToP = nullptr;
    PatriciaNode* replacement;
    if (away->bit > p->bit) {
        if (p != x) {
            // The up-link that reaches p's key lies below p; it has to lead to x from now on.
            const std::size_t pLength = std::strlen(p->key);
            PatriciaNode* q = p;
            PatriciaNode* y = bit_get(p->key, pLength, p->bit) ? p->right : p->left;
            while (y->bit > q->bit) {
                q = y;
                y = bit_get(p->key, pLength, y->bit) ? y->right : y->left;
            }
            if (y != p) return false;
            upLinkToP = bit_get(p->key, pLength, q->bit) ? &q->right : &q->left;
        }
        replacement = away;
    } else {
        replacement = p->left != p ? p->left : p->right != p ? p->right : g;
    }
    PatriciaNode** linkInG = bit_get(key, length, g->bit) ? &g->right : &g->left;

    if (p != x) {
        // Swap rather than copy: x gets p's key buffer and p leaves with the deleted key.
        std::swap(x->key, p->key);
        std::swap(x->value, p->value);
    }
    if (upLinkToP) *upLinkToP = x;
    *linkInG = replacement;
    FreeNode(p);
    --count;
    return true;
}

bool zorvoDictionary::DeleteByData(int32_t value) {
    if (!header) return false;
    const PatriciaNode* node = header;
    for (;;) {
        if (node->value == value) {
            // Delete moves keys between nodes; hand it a key of its own.
            char* key = KeyDup(node->key, std::strlen(node->key));
            if (!key) return false;
            const bool deleted = Delete(key);
            std::free(key);
            return deleted;
        }
        if (node->left->bit > node->bit)
            node = node->left;
        else if (node->right->bit > node->bit)
            node = node->right;
        else
            return false;
    }
}

uint32_t zorvoDictionary::Save(PatriciaPackedNode*& outNodes, char*& outPool,
                               uint32_t& outPoolSize) const {
    if (!header || count > kMaxNodes) return 0;

    // Pre-order, right subtree before left: a stack visits exactly that order when each node
    // pushes its left child before its right one.
    std::vector<const PatriciaNode*> order;
    order.reserve(count);
    std::unordered_map<const PatriciaNode*, uint32_t> index;
    std::vector<const PatriciaNode*> stack{header};
    uint64_t poolBytes = 0;
    while (!stack.empty()) {
        const PatriciaNode* node = stack.back();
        stack.pop_back();
        if (order.size() >= kMaxNodes) return 0;
        if (node != header && (node->bit < 0 || node->bit > kMaxPackedBit)) return 0;
        if (node->value < -1 || node->value > kMaxPackedValue) return 0;
        index.emplace(node, static_cast<uint32_t>(order.size()));
        order.push_back(node);
        poolBytes += std::strlen(node->key) + 1;
        if (node->left->bit > node->bit) stack.push_back(node->left);
        if (node->right->bit > node->bit) stack.push_back(node->right);
    }
    if (order.size() != count || poolBytes > UINT32_MAX - 3u) return 0;

    const uint64_t rounded = (poolBytes + 3) & ~uint64_t{3};
    auto* nodes_ = new (std::nothrow) PatriciaPackedNode[count];
    auto* pool = new (std::nothrow) char[rounded];
    if (!nodes_ || !pool) {
        delete[] nodes_;
        delete[] pool;
        return 0;
    }
    std::memset(pool, 0, rounded);
    uint32_t offset = 0;
    // Down-links and up-links alike lead to nodes packed in this pass (up-links to ancestors,
    // the header being node 0).
    auto indexOf = [&](const PatriciaNode* node) { return index.find(node)->second; };
    for (uint32_t k = 0; k < count; ++k) {
        const PatriciaNode* node = order[k];
        PatriciaPackedNode& packed = nodes_[k];
        packed.bit = static_cast<int16_t>(node->bit);
        packed.entry = static_cast<uint16_t>(node->value);
        packed.right = static_cast<uint16_t>(node->right == node ? k : indexOf(node->right));
        packed.left = static_cast<uint16_t>(node->left == node ? k : indexOf(node->left));
        packed.name = offset;
        const std::size_t size = std::strlen(node->key) + 1;
        std::memcpy(pool + offset, node->key, size);
        offset += static_cast<uint32_t>(size);
    }
    outNodes = nodes_;
    outPool = pool;
    outPoolSize = offset;
    return count;
}

// A packed trie is well-formed when, beyond the bounds that IsValid checks:
// - node 0 is the header: bit -1, the empty name, its left link to itself;
// - the down-links (links to a larger bit) form one tree from the header over every node;
// - every other link (an up-link, the end of a search) leads to the node itself or an ancestor;
// - each node's bit is the crit bit of its subtree: the keys at the up-links of its left and of
//   its right side first differ there, with 0 on the left.
// The last rule makes the keys reached by up-links all different, so each node's key is reached
// by exactly one up-link and every search for a stored key ends at its own node.
bool zorvoDictionary::IsWellFormed(const PatriciaPackedNode* packed, const char* pool,
                                   uint32_t total, uint64_t poolSize) {
    if (!IsValid(packed, total, pool, poolSize)) return false;
    const PatriciaPackedNode& head = packed[0];
    if (head.bit != -1 || head.left != 0 || pool[head.name] != '\0') return false;
    if (head.right == 0) return total == 1;
    if (packed[head.right].bit < 0) return false;

    auto isDown = [&](uint32_t from, uint32_t to) { return packed[to].bit > packed[from].bit; };
    std::vector<uint8_t> seen(total, 0);
    std::vector<uint8_t> onPath(total, 0);
    std::vector<const char*> sample(total, nullptr); // a key reached by an up-link below
    onPath[0] = 1;
    seen[0] = 1;
    // Iterative depth-first walk; a node is finished when popped for the second time.
    std::vector<std::pair<uint32_t, bool>> stack{{head.right, false}};
    seen[head.right] = 1;
    while (!stack.empty()) {
        auto& [node, expanded] = stack.back();
        const PatriciaPackedNode& n = packed[node];
        const uint32_t sides[2] = {n.left, n.right};
        if (!expanded) {
            expanded = true;
            onPath[node] = 1;
            const uint32_t at = node;
            for (uint32_t side : sides) {
                if (isDown(at, side)) {
                    if (seen[side]) return false;
                    seen[side] = 1;
                    stack.emplace_back(side, false);
                } else if (!onPath[side]) {
                    return false;
                }
            }
            continue;
        }
        const char* keys[2];
        for (int s = 0; s < 2; ++s)
            keys[s] = isDown(node, sides[s]) ? sample[sides[s]] : pool + packed[sides[s]].name;
        if (std::strcmp(keys[0], keys[1]) == 0) return false;
        if (bit_first_different(keys[0], keys[1]) != n.bit) return false;
        if (bit_get(keys[0], std::strlen(keys[0]), n.bit) != 0) return false;
        sample[node] = keys[0];
        onPath[node] = 0;
        stack.pop_back();
    }
    for (uint32_t i = 0; i < total; ++i)
        if (!seen[i]) return false;
    return true;
}

bool zorvoDictionary::Load(const PatriciaPackedNode* packed, const char* pool, uint32_t total,
                           uint64_t poolSize) {
    ClearAll();
    if (!InitNode()) return false;
    if (!IsWellFormed(packed, pool, total, poolSize)) return false;

    // Well-formed means one node per index with links by index, so each index is read once.
    std::vector<PatriciaNode*> built(total, nullptr);
    built[0] = header;
    for (uint32_t i = 1; i < total; ++i) {
        const PatriciaPackedNode& n = packed[i];
        const char* name = pool + n.name;
        built[i] = NewNode(n.bit, name, std::strlen(name), n.entry == 0xFFFF ? -1 : n.entry);
        if (!built[i]) {
            for (uint32_t j = 1; j < i; ++j) FreeNode(built[j]);
            return false;
        }
    }
    for (uint32_t i = 1; i < total; ++i) {
        built[i]->left = built[packed[i].left];
        built[i]->right = built[packed[i].right];
    }
    header->right = built[packed[0].right];
    header->value = packed[0].entry == 0xFFFF ? -1 : packed[0].entry;
    count = total;
    return true;
}

} // namespace zorvo
