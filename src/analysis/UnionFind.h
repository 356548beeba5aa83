// Disjoint sets over the item indices of one grouping run.
#pragma once

#include <vector>

class UnionFind {
public:
    explicit UnionFind(int count);
    // The root of `index`'s set; points every node on the way straight at the root, so repeated
    // lookups along one chain stay short.
    int find(int index);
    // Joins the sets of `a` and `b`; the root of `a`'s set becomes the root of both.
    void join(int a, int b);

private:
    std::vector<int> parent_;
};
