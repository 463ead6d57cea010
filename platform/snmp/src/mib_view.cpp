// The framework's view of the agent's generated tables: leaves in walk order and the next one.
#include "mib_view.h"

#include <algorithm>
#include <climits>

namespace ssa {

// Checks the generated node chain once, then answers by binary search which leaf contains an
// identifier and where a walk goes after it. build fills leaves_ and prefix_, and the look-ups
// read only leaves_, so build must have returned an empty text before their answers mean anything.
// They rely on compare, an arc-by-arc order in which a prefix sorts before its extensions, and on
// has_prefix to tell a leaf's own subtree from the gap behind it.
int MibView::compare(const Oid &a, const Oid &b)
{
    size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        if (a[i] != b[i])
            return a[i] < b[i] ? -1 : 1;
    }
    if (a.size() == b.size())
        return 0;
    return a.size() < b.size() ? -1 : 1;
}

bool MibView::has_prefix(const Oid &oid, const Oid &prefix)
{
    // The size test comes first because this form of std::equal would read past the end of a
    // shorter oid.
    return oid.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), oid.begin());
}

static bool oid_of(const MibOid &m, Oid &out)
{
    if (m.subids == nullptr || m.len < 1 || m.len > 128)
        return false;
    out.assign(m.subids, m.subids + m.len);
    return true;
}

std::string MibView::build(const MibNode *root, int32_t node_count)
{
    leaves_.clear();
    prefix_.clear();
    if (root == nullptr || node_count < 1)
        return "the node table is empty";
    // a bounded walk: a loop in next_leaf must not hang the agent
    int32_t steps = 0;
    for (const MibNode *n = root->next_leaf; n != nullptr; n = n->next_leaf) {
        if (++steps > node_count)
            return "the leaf chain of the node table loops";
        Leaf leaf;
        if (n->kind == MIB_NODE_OBJECT) {
            leaf.object = static_cast<const MibObject *>(n->data);
            if (leaf.object == nullptr || leaf.object->get == nullptr || !oid_of(leaf.object->oid, leaf.oid))
                return std::string("object without its row or accessor: ") + (n->label ? n->label : "?");
        } else if (n->kind == MIB_NODE_COLUMN) {
            leaf.column = static_cast<const MibColumn *>(n->data);
            if (leaf.column == nullptr || leaf.column->entry == nullptr || leaf.column->entry->get == nullptr ||
                leaf.column->entry->free == nullptr || leaf.column->member_offset < 0 ||
                !oid_of(leaf.column->oid, leaf.oid))
                return std::string("column without its row or entry: ") + (n->label ? n->label : "?");
        } else {
            return std::string("inner node in the leaf chain: ") + (n->label ? n->label : "?");
        }
        // Equal identifiers are refused as well as falling ones, since the binary search in the
        // look-ups needs strictly ascending leaves.
        if (!leaves_.empty() && compare(leaves_.back().oid, leaf.oid) >= 0)
            return std::string("leaves out of identifier order at ") + (n->label ? n->label : "?");
        leaves_.push_back(std::move(leaf));
    }
    if (leaves_.empty())
        return "the MIB has no objects";
    // the registration covers the longest prefix that every leaf shares (a lone leaf:
    // its parent, so that the instance lies inside)
    prefix_ = leaves_.front().oid;
    for (const Leaf &l : leaves_) {
        size_t k = 0;
        while (k < prefix_.size() && k < l.oid.size() && prefix_[k] == l.oid[k])
            ++k;
        // Cutting to the shared part can only shorten prefix_: 1.3.9.1.1 followed by 1.3.9.2.1.1
        // leaves 1.3.9.
        prefix_.resize(k);
    }
    if (leaves_.size() == 1 && !prefix_.empty())
        prefix_.pop_back();
    if (prefix_.empty())
        return "the leaves share no common prefix";
    return "";
}

long MibView::containing(const Oid &oid) const
{
    auto it = std::upper_bound(leaves_.begin(), leaves_.end(), oid,
                               [](const Oid &o, const Leaf &l) { return compare(o, l.oid) < 0; });
    // upper_bound gives the first leaf greater than oid, so the candidate is the one before it; at
    // begin() there is none.
    if (it == leaves_.begin())
        return -1;
    --it;
    return has_prefix(oid, it->oid) ? static_cast<long>(it - leaves_.begin()) : -1;
}

NextStep MibView::first_step(const Oid &oid) const
{
    auto start = [this](size_t j) {
        NextStep s{j, 0, 0};
        if (j < leaves_.size() && leaves_[j].column != nullptr)
            s.search = MIB_SEARCH_FIRST;
        return s;
    };
    auto it = std::upper_bound(leaves_.begin(), leaves_.end(), oid,
                               [](const Oid &o, const Leaf &l) { return compare(o, l.oid) < 0; });
    size_t after = static_cast<size_t>(it - leaves_.begin());
    if (after == 0)
        return start(0);
    size_t i = after - 1;
    const Leaf &l = leaves_[i];
    if (!has_prefix(oid, l.oid))
        return start(after);
    // The leaf's own identifier sorts before its instances, so the walk starts inside this leaf
    // and does not skip it.
    if (oid.size() == l.oid.size())
        return start(i);
    if (l.object != nullptr)
        return start(after); // at or past the instance .0
    // Only the first arc after the column counts as the row: from column.7.3 the search continues
    // after row 7.
    uint32_t row = oid[l.oid.size()];
    // No int32_t row can follow INT32_MAX, and larger arcs would not fit the cast below, so the
    // walk moves to the next leaf.
    if (row >= static_cast<uint32_t>(INT32_MAX))
        return start(after);
    return NextStep{i, MIB_SEARCH_NEXT, static_cast<int32_t>(row)};
}

} // namespace ssa
