#!/usr/bin/env python3
"""The MIB generator: the real description yields the tables' counts; a description
with a wrong count, arcs out of order, a duplicate group, a writable column or a
foreign index is refused and nothing is written."""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
GEN = os.path.join(HERE, '..', 'tools', 'gen_mib.py')
DESC = os.path.join(HERE, '..', 'mib', 'dcemib.def')


def read(path):
    with open(path) as f:
        return f.read()


def generate(d, text):
    path = os.path.join(d, 'mib.def')
    with open(path, 'w') as f:
        f.write(text)
    out = os.path.join(d, 'out')
    r = subprocess.run([sys.executable, GEN, path, out, os.path.join(out, 'DCE-MIB.txt')],
                       capture_output=True, text=True)
    return r, out


class Generator(unittest.TestCase):
    def setUp(self):
        self.text = read(DESC)
        self.dir = tempfile.mkdtemp(prefix='genmib.')

    def tearDown(self):
        shutil.rmtree(self.dir)

    def test_description_gives_the_counted_tables(self):
        r, out = generate(self.dir, self.text)
        self.assertEqual(r.returncode, 0, r.stderr)
        tables = read(os.path.join(out, 'dcemib_tables.cpp'))
        for name, n in [('node_table', 249), ('object_table', 146), ('column_table', 40), ('entry_table', 6),
                        ('index_table', 6), ('enum_table', 59), ('subid_table', 1528), ('genNumCallItem', 12)]:
            key = name if name.startswith('gen') else name + '_size'
            self.assertIn('int32_t %s = %d;' % (key, n), tables)
        # each object's identifier in the sub-identifier pool, in walk order
        subids = re.search(r'uint32_t subid_table\[\d+\] = \{([^}]*)\}', tables).group(1)
        words = [int(w) for w in subids.replace('\n', ' ').split(',') if w.strip()]
        self.assertEqual(words[:8], [1, 3, 22, 1, 7, 1, 1, 1])          # aManufacturer
        self.assertEqual(words[-10:-1], [1, 3, 22, 1, 7, 1, 21, 1, 10])  # aPWstrengthStateValue
        smi = read(os.path.join(out, 'DCE-MIB.txt'))
        self.assertNotIn('INDEX', smi)

    def test_broken_descriptions_are_refused(self):
        cases = {
            'count': ('nodes=249', 'nodes=250', 'count of nodes'),
            'arc order': ('        mgmt 2\n          mib-2 1\n        experimental 3\n',
                          '        experimental 3\n        mgmt 2\n          mib-2 1\n', 'ascending arc order'),
            'duplicate group': ('group 15 dceGdaSvrGroup', 'group 7 dceGdaSvrGroup', 'identifier order'),
            'writable column': ('  aChReadOps c read_ops', '  aChReadOps c rw read_ops', 'read-only'),
            'foreign index': ('index=aChName', 'index=aVerify', 'not a column'),
            'repeat with children': ('          enterprises 1 (repeat)\n',
                                     '          enterprises 1 (repeat)\n            x 1\n', 'has children'),
        }
        for label, (old, new, why) in cases.items():
            with self.subTest(label):
                self.assertIn(old, self.text)
                r, out = generate(self.dir, self.text.replace(old, new, 1))
                self.assertEqual(r.returncode, 1, label)
                self.assertIn(why, r.stderr)
                self.assertFalse(os.path.exists(out))


if __name__ == '__main__':
    unittest.main()
