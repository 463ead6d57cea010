/* The framework's view of the agent's generated tables: the leaves in walk order with
 * their identifiers, and the lookups a request needs. No net-snmp types here. */
#ifndef SSA_MIB_VIEW_H
#define SSA_MIB_VIEW_H

#include <ssa/subagent.h>

#include <cstdint>
#include <string>
#include <vector>

namespace ssa {

using Oid = std::vector<uint32_t>;

struct Leaf {
    Oid oid; // of the object or column, without instance
    const MibObject *object = nullptr;
    const MibColumn *column = nullptr;
};

// Where a GETNEXT lands: a leaf, and for a column how to ask for the row.
struct NextStep {
    size_t leaf;
    int32_t search; // MIB_SEARCH_FIRST or MIB_SEARCH_NEXT (columns); 0 for objects
    int32_t after;  // the row to continue after (MIB_SEARCH_NEXT)
};

class MibView {
  public:
    // Reads the tables from node_table[0] along next_leaf; checks that every leaf has
    // its row, that the identifiers are strictly ascending, and that all share one
    // registration prefix. Returns an empty text, or what is wrong.
    std::string build(const MibNode *root, int32_t node_count);

    const std::vector<Leaf> &leaves() const { return leaves_; }
    const Oid &prefix() const { return prefix_; }

    // The leaf whose subtree holds oid, or -1.
    long containing(const Oid &oid) const;

    // The first place strictly after oid, beginning the search at leaf `from`
    // (see first_step); steps after it come from step_after.
    NextStep first_step(const Oid &oid) const;

    static int compare(const Oid &a, const Oid &b);
    static bool has_prefix(const Oid &oid, const Oid &prefix);

  private:
    std::vector<Leaf> leaves_;
    Oid prefix_;
};

} // namespace ssa

#endif
