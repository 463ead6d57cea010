#!/usr/bin/env python3
"""Generates cellmibd's MIB tables, accessors and SMI module from mib/dcemib.def.

usage: gen_mib.py <description> <out-dir> <smi-file>

Writes <out-dir>/dcemib.h (accessor declarations, entry value records, trap tables),
<out-dir>/dcemib_accessors.cpp, <out-dir>/dcemib_tables.cpp and the SMI module.
Fails (exit 1, no output) when the description is malformed, a count differs from the
"counts" line, sibling arcs descend, or the leaves are not in identifier order.
"""
import os
import re
import sys

SYNTAX = {'s': ('0x04', 'OCTET STRING', 4), 'i': ('0x02', 'INTEGER', 2), 'c': ('0x41', 'Counter', 0x41)}
NAME_RE = re.compile(r'^[A-Za-z][A-Za-z0-9-]*$')


class Fail(Exception):
    pass


class Node:
    def __init__(self, label, arc, parent=None, repeat=False):
        self.label, self.arc, self.parent, self.repeat = label, arc, parent, repeat
        self.children = []
        self.kind = 3  # inner
        self.leaf = None  # Leaf for objects and columns

    def oid(self):
        n, arcs = self, []
        while n is not None:
            arcs.append(n.arc)
            n = n.parent
        return list(reversed(arcs))


class Leaf:
    def __init__(self, name, syntax, rw, enum, field, group):
        self.name, self.syntax, self.rw, self.enum, self.field, self.group = name, syntax, rw, enum, field, group


class Group:
    def __init__(self, number, label, record, refresh, guarded, table=None):
        self.number, self.label, self.record, self.refresh, self.guarded = number, label, record, refresh, guarded
        self.table = table  # dict(entry=..., index=...) for tables
        self.leaves = []


def parse(path):
    lines = open(path, encoding='ascii').read().split('\n')
    counts, tree_lines, enums, groups, traps = {}, [], {}, [], []
    i = 0
    current = None
    while i < len(lines):
        raw = lines[i]
        i += 1
        line = raw.split('#', 1)[0].rstrip()
        if not line.strip():
            continue
        where = '%s:%d' % (path, i)
        words = line.split()
        if line.startswith('  '):
            if current is None:
                raise Fail('%s: object outside a group' % where)
            name, syn, rest = words[0], words[1], words[2:]
            if syn not in SYNTAX or not rest:
                raise Fail('%s: expected "name syntax [rw] [enum] field"' % where)
            rw = 'rw' in rest
            enum = next((w for w in rest[:-1] if w in enums), None)
            extra = [w for w in rest[:-1] if w != 'rw' and w not in enums]
            if extra:
                raise Fail('%s: unknown words %s' % (where, extra))
            if current.table and rw:
                raise Fail('%s: columns are read-only' % where)
            current.leaves.append(Leaf(name, syn, rw, enum, rest[-1], current))
            continue
        current = None
        kw = words[0]
        if kw == 'counts':
            counts = {k: int(v) for k, v in (w.split('=') for w in words[1:])}
        elif kw == 'tree':
            while i < len(lines) and lines[i].strip() != 'end':
                if lines[i].strip() and not lines[i].lstrip().startswith('#'):
                    tree_lines.append((i + 1, lines[i]))
                i += 1
            if i >= len(lines):
                raise Fail('%s: tree without end' % where)
            i += 1
        elif kw == 'enum':
            values = []
            for w in words[2:]:
                label, value = w.split('=')
                values.append((label, int(value)))
            enums[words[1]] = values
        elif kw in ('group', 'table'):
            opts = dict(w.split('=', 1) for w in words[3:] if '=' in w)
            flags = [w for w in words[3:] if '=' not in w]
            if kw == 'group':
                record = flags.pop(0) if flags else None
                table = None
            else:
                record = opts.get('record')
                table = {'entry': opts['entry'], 'index': opts['index']}
            refresh = opts.get('refresh')
            if refresh is not None:
                refresh = refresh.replace(',', ', ')
            guarded = 'guarded' in flags
            if record is None:
                raise Fail('%s: group without record' % where)
            current = Group(int(words[1]), words[2], record, refresh, guarded, table)
            groups.append(current)
        elif kw == 'trap':
            opts = dict(w.split('=', 1) for w in words[2:])
            traps.append({'name': words[1], 'enterprise': [int(x) for x in opts['enterprise'].split('.')],
                          'generic': int(opts['generic']), 'specific': int(opts['specific']),
                          'group': int(opts['group'])})
        else:
            raise Fail('%s: unknown line' % where)
    return counts, tree_lines, enums, groups, traps


def build_tree(tree_lines, groups):
    root, stack, anchor = None, [], None
    for number, raw in tree_lines:
        indent = len(raw) - len(raw.lstrip(' '))
        if indent % 2:
            raise Fail('line %d: odd indentation' % number)
        depth = indent // 2
        words = raw.split()
        label, arc = words[0], int(words[1])
        node_flags = words[2:]
        if depth > len(stack) or (depth == 0 and root is not None):
            raise Fail('line %d: bad nesting' % number)
        parent = stack[depth - 1] if depth > 0 else None
        node = Node(label, arc, parent, '(repeat)' in node_flags)
        if parent is None:
            root = node
        else:
            parent.children.append(node)
        del stack[depth:]
        stack.append(node)
        if '@groups' in node_flags:
            anchor = node
    if root is None or anchor is None:
        raise Fail('the tree needs a root and an @groups node')
    for g in sorted(groups, key=lambda g: g.number):
        gn = Node(g.label, g.number, anchor)
        anchor.children.append(gn)
        holder = gn
        if g.table:
            holder = Node(g.table['entry'], 1, gn)
            gn.children.append(holder)
        for k, leaf in enumerate(g.leaves, 1):
            ln = Node(leaf.name, k, holder)
            ln.kind = 1 if g.table else 2
            ln.leaf = leaf
            leaf.node = ln
            holder.children.append(ln)
        g.node = gn
    return root


def preorder(node, out):
    out.append(node)
    for c in node.children:
        preorder(c, out)
    return out


def check(nodes, groups, counts):
    for n in nodes:
        arcs = [c.arc for c in n.children]
        if arcs != sorted(arcs):
            raise Fail('children of %s are not in ascending arc order' % n.label)
        if n.repeat and n.children:
            raise Fail('repeated node %s has children' % n.label)
    names = [n.label for n in nodes if n.leaf]
    if len(names) != len(set(names)):
        raise Fail('duplicate object names')
    leaves = [n for n in nodes if n.leaf]
    for a, b in zip(leaves, leaves[1:]):
        if not a.oid() < b.oid():
            raise Fail('leaf %s does not follow %s in identifier order' % (b.label, a.label))
    for g in groups:
        if g.table and g.table['index'] not in [l.name for l in g.leaves]:
            raise Fail('index %s is not a column of %s' % (g.table['index'], g.label))
    objects = [n for n in leaves if n.kind == 2]
    columns = [n for n in leaves if n.kind == 1]
    tables = [g for g in groups if g.table]
    enum_rows = sum(len(ENUMS[n.leaf.enum]) for n in leaves if n.leaf.enum)
    subids = sum(len(n.oid()) for n in leaves)
    got = {'nodes': len(nodes), 'objects': len(objects), 'columns': len(columns), 'entries': len(tables),
           'indexes': len(tables), 'enums': enum_rows, 'subids': subids}
    for k, v in counts.items():
        if got.get(k) != v:
            raise Fail('count of %s is %s, the description says %d' % (k, got.get(k), v))
    for l in objects:
        if len(l.oid()) != 8:
            raise Fail('object %s does not have 8 sub-identifiers' % l.label)
    for l in columns:
        if len(l.oid()) != 9:
            raise Fail('column %s does not have 9 sub-identifiers' % l.label)
    return leaves, objects, columns, tables


def c_type(leaf):
    return 'MibString' if leaf.syntax == 's' else 'int32_t'


def gen_header(groups, tables, traps):
    out = ['/* Generated from mib/dcemib.def by tools/gen_mib.py: do not edit. */',
           '#ifndef CELLMIB_DCEMIB_H', '#define CELLMIB_DCEMIB_H', '',
           '#include <ssa/subagent.h>', '', '#include <stdint.h>', '']
    for g in tables:
        out.append('/* one row of %s, members in column order */' % g.label)
        out.append('struct %sValue {' % g.table['entry'])
        for l in g.leaves:
            out.append('    %s %s;' % (c_type(l), l.name))
        out.append('};')
        out.append('')
    for g in groups:
        out.append('/* %d %s */' % (g.number, g.label))
        for l in g.leaves:
            if g.table:
                out.append('int32_t get_%s(int32_t search, %s *value, MibRowIndex *index);' % (l.name, c_type(l)))
            else:
                out.append('int32_t get_%s(%s *value);' % (l.name, c_type(l)))
            if l.syntax == 's':
                out.append('void free_%s(MibString *value);' % l.name)
            if l.rw:
                out.append('int32_t set_%s(int32_t pass, int32_t *value);' % l.name)
        if g.table:
            e = g.table['entry']
            out.append('int32_t get_%s(int32_t search, %sValue **record, MibRowIndex *index);' % (e, e))
            out.append('void free_%s(%sValue *record);' % (e, e))
        out.append('')
    out += ['/* trap tables of the agent, pointed at by SSASendTrap */',
            'extern TrapBucket genTrapBucket[];', 'extern int32_t genNumTrapElem;',
            'extern CallItem genCallItem[];', 'extern int32_t genNumCallItem;',
            'extern int32_t genTrapTableMap[];', 'extern int32_t genTrapAnyEnterpriseInfo[];', '',
            '#endif', '']
    return '\n'.join(out)


def gen_accessors(groups):
    out = ['/* Generated from mib/dcemib.def by tools/gen_mib.py: do not edit. */',
           '#include "dcemib.h"', '',
           '#include <cellmib/collectors.h>', '#include <cellmib/mib_access.h>',
           '#include <cellmib/mib_records.h>', '']
    for g in groups:
        pre = []
        if g.refresh:
            pre.append('    %s;' % g.refresh)
        if g.guarded:
            pre.append('    MibSharedFieldsLock lock;')
        for l in g.leaves:
            if g.table:
                out.append('int32_t get_%s(int32_t search, %s *value, MibRowIndex *index)\n{' % (l.name, c_type(l)))
                out += pre
                out.append('    int32_t row = mib_find_row(search, index, %s->row_count);' % g.record)
                out.append('    if (row == MIB_NO_ROW || %s->rows == nullptr)\n        return MIB_NO_ROW;' % g.record)
                field = '%s->rows[row - 1].%s' % (g.record, l.field)
            else:
                out.append('int32_t get_%s(%s *value)\n{' % (l.name, c_type(l)))
                out += pre
                field = '%s->%s' % (g.record, l.field)
            if l.syntax == 's':
                out.append('    return mib_get_text(%s, value);\n}\n' % field)
                out.append('void free_%s(MibString *value)\n{\n    mib_free_text(value);\n}\n' % l.name)
            else:
                out.append('    *value = static_cast<int32_t>(%s);\n    return MIB_OK;\n}\n' % field)
        if g.table:
            e = g.table['entry']
            out.append('int32_t get_%s(int32_t search, %sValue **record, MibRowIndex *index)\n{' % (e, e))
            out.append('    return mib_get_entry<%sValue>(search, record, index, free_%s, {' % (e, e))
            steps = ['        [](int32_t s, %sValue *r, MibRowIndex *i) { return get_%s(s, &r->%s, i); }'
                     % (e, l.name, l.name) for l in g.leaves]
            out.append(',\n'.join(steps))
            out.append('    });\n}\n')
            out.append('void free_%s(%sValue *record)\n{\n    if (record == nullptr)\n        return;' % (e, e))
            for l in g.leaves:
                if l.syntax == 's':
                    out.append('    free_%s(&record->%s);' % (l.name, l.name))
            out.append('    std::free(record);\n}\n')
    return '\n'.join(out)


def gen_tables(nodes, leaves, objects, columns, tables, groups, traps):
    pos = {id(n): i for i, n in enumerate(nodes)}
    obj_pos = {id(n): i for i, n in enumerate(objects)}
    col_pos = {id(n): i for i, n in enumerate(columns)}
    table_pos = {id(g): i for i, g in enumerate(tables)}
    leaf_positions = [pos[id(n)] for n in leaves]
    # subids and enum chains in tree order
    subid_at, subids = {}, []
    enum_at, enum_rows = {}, []
    for n in leaves:
        subid_at[id(n)] = len(subids)
        subids += n.oid()
        if n.leaf.enum:
            enum_at[id(n)] = len(enum_rows)
            chain = ENUMS[n.leaf.enum]
            for k, (label, value) in enumerate(chain):
                nxt = '&enum_table[%d]' % (len(enum_rows) + 1) if k + 1 < len(chain) else 'nullptr'
                enum_rows.append('    {%s, "%s", %d},' % (nxt, label, value))

    def ref(table, i):
        return '&%s[%d]' % (table, i)

    out = ['/* Generated from mib/dcemib.def by tools/gen_mib.py: do not edit. */',
           '#include "dcemib.h"', '', '#include <cstddef>', '', 'namespace {', '']
    # typed accessors seen through the framework's untyped slots
    for n in leaves:
        l = n.leaf
        if n.kind == 2:
            out.append('int32_t slot_get_%s(void *v) { return get_%s(static_cast<%s *>(v)); }'
                       % (l.name, l.name, c_type(l)))
        else:
            out.append('int32_t slot_get_%s(int32_t s, void *v, MibRowIndex *i) '
                       '{ return get_%s(s, static_cast<%s *>(v), i); }' % (l.name, l.name, c_type(l)))
    for g in tables:
        e = g.table['entry']
        out.append('int32_t slot_get_%s(int32_t s, void **r, MibRowIndex *i)\n{\n    %sValue *rec = nullptr;\n'
                   '    int32_t rc = get_%s(s, &rec, i);\n    *r = rec;\n    return rc;\n}' % (e, e, e))
        out.append('void slot_free_%s(void *r) { free_%s(static_cast<%sValue *>(r)); }' % (e, e, e))
    out += ['', '}  // namespace', '', 'extern "C" {', '']

    out.append('MibNode node_table[%d] = {' % (len(nodes) + 1))
    for i, n in enumerate(nodes):
        nxt = next((p for p in leaf_positions if p > i), None)
        data = 'nullptr'
        if n.kind == 2:
            data = ref('object_table', obj_pos[id(n)])
        elif n.kind == 1:
            data = ref('column_table', col_pos[id(n)])
        peer = None
        if n.parent is not None:
            sib = n.parent.children
            k = sib.index(n)
            peer = sib[k + 1] if k + 1 < len(sib) else None
        out.append('    {%s, %s, %s, %s, "%s", %d, %d, %s},' % (
            ref('node_table', pos[id(n.parent)]) if n.parent else 'nullptr',
            ref('node_table', pos[id(n.children[0])]) if n.children else 'nullptr',
            ref('node_table', pos[id(peer)]) if peer else 'nullptr',
            ref('node_table', nxt) if nxt is not None else 'nullptr',
            n.label, n.arc, n.kind, data))
    out += ['    {},', '};', 'int32_t node_table_size = %d;' % len(nodes), '']

    out.append('MibObject object_table[%d] = {' % (len(objects) + 1))
    for n in objects:
        l = n.leaf
        out.append('    {{&subid_table[%d], %d}, %s, %s, %d, 1, slot_get_%s, %s, %s},' % (
            subid_at[id(n)], len(n.oid()), SYNTAX[l.syntax][0],
            ref('enum_table', enum_at[id(n)]) if l.enum else 'nullptr',
            3 if l.rw else 1, l.name, 'set_' + l.name if l.rw else 'nullptr',
            'free_' + l.name if l.syntax == 's' else 'nullptr'))
    out += ['    {},', '};', 'int32_t object_table_size = %d;' % len(objects), '']

    out.append('MibColumn column_table[%d] = {' % (len(columns) + 1))
    for n in columns:
        l = n.leaf
        g = l.group
        out.append('    {{&subid_table[%d], %d}, %s, %s, 1, 2, slot_get_%s, nullptr, %s, '
                   'static_cast<int32_t>(offsetof(%sValue, %s))},' % (
                       subid_at[id(n)], len(n.oid()), SYNTAX[l.syntax][0],
                       ref('enum_table', enum_at[id(n)]) if l.enum else 'nullptr', l.name,
                       ref('entry_table', table_pos[id(g)]), g.table['entry'], l.name))
    out += ['    {},', '};', 'int32_t column_table_size = %d;' % len(columns), '']

    out.append('MibEntry entry_table[%d] = {' % (len(tables) + 1))
    for k, g in enumerate(tables):
        e = g.table['entry']
        out.append('    {&index_table[%d], 1, slot_get_%s, slot_free_%s},' % (k, e, e))
    out += ['    {},', '};', 'int32_t entry_table_size = %d;' % len(tables), '']

    out.append('MibIndex index_table[%d] = {' % (len(tables) + 1))
    for g in tables:
        col = next(l for l in g.leaves if l.name == g.table['index'])
        out.append('    {nullptr, "%s", 3, nullptr, %s},' % (col.name, ref('node_table', pos[id(col.node)])))
    out += ['    {},', '};', 'int32_t index_table_size = %d;' % len(tables), '']

    out.append('MibEnum enum_table[%d] = {' % (len(enum_rows) + 1))
    out += enum_rows
    out += ['    {},', '};', 'int32_t enum_table_size = %d;' % len(enum_rows), '']

    out.append('uint32_t subid_table[%d] = {' % (len(subids) + 1))
    for k in range(0, len(subids), 16):
        out.append('    ' + ', '.join(str(s) for s in subids[k:k + 16]) + ',')
    out += ['    0,', '};', 'int32_t subid_table_size = %d;' % len(subids), '']
    out.append('}  // extern "C"')
    out.append('')

    # the trap tables
    items, buckets = [], []
    for t in traps:
        g = next(g for g in groups if g.number == t['group'])
        first = len(items)
        for k, l in enumerate(g.leaves):
            nxt = len(items) + 1 if k + 1 < len(g.leaves) else -1
            items.append('    {%s, %d, %d},' % (ref('object_table', obj_pos[id(l.node)]),
                                                 SYNTAX[l.syntax][2] if l.syntax != 'c' else 2, nxt))
        buckets.append('    {"%s", %d, %d, %d},' % (t['name'], first + 1, t['generic'], t['specific']))
    out.append('TrapBucket genTrapBucket[%d] = {' % (len(buckets) + 1))
    out += buckets + ['    {},', '};', 'int32_t genNumTrapElem = %d;' % len(buckets), '']
    out.append('CallItem genCallItem[%d] = {' % (len(items) + 1))
    out += items + ['    {nullptr, 0, -1},', '};', 'int32_t genNumCallItem = %d;' % len(items), '']
    out.append('int32_t genTrapTableMap[11] = {0};')
    ent = traps[0]['enterprise'] if traps else []
    out.append('int32_t genTrapAnyEnterpriseInfo[%d] = {%s};' % (len(ent) + 1, ', '.join(str(x) for x in ent + [-1])))
    out.append('')
    return '\n'.join(out)


def gen_smi(groups, traps):
    out = ['-- Generated from mib/dcemib.def by tools/gen_mib.py: do not edit.',
           '-- Table rows are numbered from 1; the instance of a cell is its row number.',
           '-- It imports nothing, so that it loads where only the clients\' own modules are installed.',
           'DCE-MIB DEFINITIONS ::= BEGIN', '',
           'osf             OBJECT IDENTIFIER ::= { iso org(3) 22 }',
           'dce             OBJECT IDENTIFIER ::= { osf 1 }',
           'dceMgmt         OBJECT IDENTIFIER ::= { dce 7 }',
           'dcemib          OBJECT IDENTIFIER ::= { dceMgmt 1 }',
           'vantor          OBJECT IDENTIFIER ::= { iso org(3) dod(6) internet(1) private(4) enterprises(1) 32473 }',
           'vantorAgentCaps OBJECT IDENTIFIER ::= { vantor 11 }',
           'vantorDce       OBJECT IDENTIFIER ::= { vantorAgentCaps 20 }', '']

    def syntax(l):
        if l.enum:
            return 'INTEGER { %s }' % ', '.join('%s(%d)' % (a, b) for a, b in ENUMS[l.enum])
        return SYNTAX[l.syntax][1]

    for g in sorted(groups, key=lambda g: g.number):
        if g.table:
            e = g.table['entry']
            typ = e[0].upper() + e[1:]
            out += ['%s OBJECT-TYPE' % g.label, '    SYNTAX  SEQUENCE OF %s' % typ, '    ACCESS  not-accessible',
                    '    STATUS  mandatory', '    ::= { dcemib %d }' % g.number, '',
                    '%s OBJECT-TYPE' % e, '    SYNTAX  %s' % typ, '    ACCESS  not-accessible',
                    '    STATUS  mandatory', '    ::= { %s 1 }' % g.label, '',
                    '%s ::= SEQUENCE {' % typ]
            out.append(',\n'.join('    %s %s' % (l.name, 'INTEGER' if l.enum else SYNTAX[l.syntax][1])
                                  for l in g.leaves))
            out += ['}', '']
            parent = e
        else:
            out += ['%s OBJECT IDENTIFIER ::= { dcemib %d }' % (g.label, g.number), '']
            parent = g.label
        for k, l in enumerate(g.leaves, 1):
            out += ['%s OBJECT-TYPE' % l.name, '    SYNTAX  %s' % syntax(l),
                    '    ACCESS  %s' % ('read-write' if l.rw else 'read-only'), '    STATUS  mandatory',
                    '    ::= { %s %d }' % (parent, k), '']
    for t in traps:
        g = next(g for g in groups if g.number == t['group'])
        out += ['%s TRAP-TYPE' % t['name'], '    ENTERPRISE vantorDce',
                '    VARIABLES { %s }' % ', '.join(l.name for l in g.leaves), '    ::= %d' % t['specific'], '']
    out += ['END', '']
    return '\n'.join(out)


ENUMS = {}


def write(path, text):
    tmp = path + '.tmp'
    with open(tmp, 'w', encoding='ascii') as f:
        f.write(text)
    os.replace(tmp, path)


def main(argv):
    if len(argv) != 4:
        print(__doc__, file=sys.stderr)
        return 2
    desc, outdir, smi = argv[1:]
    try:
        counts, tree_lines, enums, groups, traps = parse(desc)
        ENUMS.update(enums)
        root = build_tree(tree_lines, groups)
        nodes = preorder(root, [])
        leaves, objects, columns, tables = check(nodes, groups, counts)
        groups = sorted(groups, key=lambda g: g.number)
        tables = [g for g in groups if g.table]
        files = {
            os.path.join(outdir, 'dcemib.h'): gen_header(groups, tables, traps),
            os.path.join(outdir, 'dcemib_accessors.cpp'): gen_accessors(groups),
            os.path.join(outdir, 'dcemib_tables.cpp'): gen_tables(nodes, leaves, objects, columns, tables,
                                                                  groups, traps),
            smi: gen_smi(groups, traps),
        }
    except (Fail, KeyError, ValueError, IndexError) as e:
        print('gen_mib: %s' % e, file=sys.stderr)
        return 1
    os.makedirs(outdir, exist_ok=True)
    os.makedirs(os.path.dirname(smi), exist_ok=True)
    for path, text in files.items():
        write(path, text)
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
