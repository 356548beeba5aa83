/*
 * Keeps each set as a tree inside one parent array, where an index that is its own parent is a
 * root; join links two roots found by find.
 */
#include "analysis/UnionFind.h"

#include <cstddef>
#include <numeric>

UnionFind::UnionFind(int count) : parent_(static_cast<size_t>(count)) {
    std::iota(parent_.begin(), parent_.end(), 0);
}

int UnionFind::find(int index) {
    int root = index;
    while (parent_[static_cast<size_t>(root)] != root)
        root = parent_[static_cast<size_t>(root)];
    while (parent_[static_cast<size_t>(index)] != root) {
        // Saved before the overwrite, which would otherwise lose the way up.
        const int next = parent_[static_cast<size_t>(index)];
        parent_[static_cast<size_t>(index)] = root;
        index = next;
    }
    return root;
}

void UnionFind::join(int a, int b) {
    const int rootA = find(a);
    const int rootB = find(b);
    if (rootA != rootB) parent_[static_cast<size_t>(rootB)] = rootA;
}
