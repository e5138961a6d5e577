#!/usr/bin/env python3
"""The generated C++ code tables of the WMV1/MS-MPEG4 v3 and TSCC2 decoders against their JSON data.

  - the committed files are what the generator writes now (nobody edited them by hand, nobody forgot to rerun it);
  - every array in the C++ holds the JSON's numbers: pairs as listed, counted lists with the codes that counting
    gives (checked here as sorted, gap-free left-aligned codes rather than by the generator's own loop);
  - every code table is a prefix code; the counted lists are complete, as the data states.
"""

import filecmp
import json
import os
import re
import subprocess
import sys
import tempfile
import unittest

REPO = os.path.abspath(os.path.join(os.path.dirname(__file__), '..', '..', '..'))
GENERATOR = os.path.join(REPO, 'scripts', 'gen-code-tables.py')
DATA = os.path.join(REPO, 'scripts', 'code-tables')
DECODERS = os.path.join(REPO, 'src', 'video', 'decoders')
OUTPUTS = ['msmpeg4_tables.h', 'msmpeg4_tables.cpp', 'tscc2_tables.h', 'tscc2_tables.cpp']

ARRAY = re.compile(r'const (VlcCode16|VlcCode32|uint8_t|uint16_t) (\w+)\[(\d+)\] = \{(.*?)\};', re.S)
CONSTANT = re.compile(r'inline constexpr int (\w+) = (-?\d+);')


def load_cpp(stem):
    with open(os.path.join(DECODERS, stem + '.cpp'), encoding='utf-8') as f:
        body = f.read()
    arrays = {}
    for kind, name, count, content in ARRAY.findall(body):
        if kind.startswith('VlcCode'):
            items = [(int(c), int(l)) for c, l in re.findall(r'\{(\d+)u, (\d+)\}', content)]
        else:
            items = [int(v) for v in re.findall(r'-?\d+', content)]
        assert len(items) == int(count), name
        arrays[name] = items
    with open(os.path.join(DECODERS, stem + '.h'), encoding='utf-8') as f:
        constants = {n: int(v) for n, v in CONSTANT.findall(f.read())}
    return arrays, constants


def load_json(name):
    with open(os.path.join(DATA, name), encoding='utf-8') as f:
        return {t['name']: t for t in json.load(f)['tables']}


def camel(name):
    return 'k' + ''.join(p[:1].upper() + p[1:] for p in name.split('_'))


class CodeTableChecks(unittest.TestCase):
    def assertPrefixCode(self, label, codes, complete=False):
        used = [(c, l) for c, l in codes if l > 0]
        for c, l in used:
            self.assertLess(c, 1 << l, '%s: code %d does not fit %d bits' % (label, c, l))
        # Sorted by their left-aligned value, a code that is a prefix of another sorts right before its extensions.
        aligned = sorted(((c << (32 - l)), l, c) for c, l in used)
        for (a, la, ca), (b, lb, cb) in zip(aligned, aligned[1:]):
            if lb >= la:
                self.assertNotEqual(cb >> (lb - la), ca, '%s: %d/%d is a prefix of %d/%d' % (label, ca, la, cb, lb))
            else:
                self.assertNotEqual(ca >> (la - lb), cb, '%s: %d/%d is a prefix of %d/%d' % (label, cb, lb, ca, la))
        kraft = sum(2 ** (32 - l) for _, l in used)
        self.assertLessEqual(kraft, 2 ** 32, label)
        if complete:
            self.assertEqual(kraft, 2 ** 32, '%s is not complete' % label)

    def assertCounted(self, label, entries, codes, values):
        """Counting gives the codes in ascending left-aligned order without gaps, starting at 0."""
        self.assertEqual([l for l, _ in entries], [l for _, l in codes], label)
        self.assertEqual([v for _, v in entries], values, label)
        expected_start = 0
        for c, l in codes:
            self.assertEqual(c << (32 - l), expected_start, '%s: code %d/%d is not the counted one' % (label, c, l))
            expected_start += 1 << (32 - l)


class GeneratedFilesAreCurrent(unittest.TestCase):
    def test_regenerating_gives_the_committed_files(self):
        with tempfile.TemporaryDirectory() as out:
            subprocess.run([sys.executable, GENERATOR, '--out', out], check=True)
            for name in OUTPUTS:
                self.assertTrue(filecmp.cmp(os.path.join(out, name), os.path.join(DECODERS, name), shallow=False),
                                '%s differs from what the generator writes' % name)


class Msmpeg4Tables(CodeTableChecks):
    @classmethod
    def setUpClass(cls):
        cls.json = load_json('msmpeg4.json')
        cls.arrays, cls.constants = load_cpp('msmpeg4_tables')

    def test_code_pairs_equal_the_data_and_are_prefix_codes(self):
        names = {'intra_mb_type': 'kIntraMbType', 'inter_mb_type': 'kInterMbType'}
        for s in (0, 1):
            for plane in ('luma', 'chroma'):
                names['dc_set%d_%s' % (s, plane)] = camel('dc_set%d_%s' % (s, plane))
        for s in range(6):
            names['run_level_set_%d' % s] = 'kRunLevel%dCodes' % s
        for json_name, cpp in names.items():
            with self.subTest(json_name):
                codes = self.arrays[cpp]
                self.assertEqual([tuple(e) for e in self.json[json_name]['entries']], codes)
                self.assertEqual(len(codes), self.json[json_name]['count'])
                self.assertPrefixCode(json_name, codes)
                if cpp.endswith('Codes') or 'MbType' in cpp:
                    self.assertTrue(all(l <= 16 for _, l in codes) or cpp == 'kInterMbType', json_name)

    def test_run_level_sides(self):
        for s in range(6):
            with self.subTest(set=s):
                t = self.json['run_level_set_%d' % s]
                self.assertEqual(self.arrays['kRunLevel%dRun' % s], t['run'])
                self.assertEqual(self.arrays['kRunLevel%dLevel' % s], t['level'])
                self.assertEqual(self.constants['kRunLevel%dCount' % s], t['n'])
                self.assertEqual(self.constants['kRunLevel%dLastStart' % s], t['last_start'])
                self.assertEqual(len(self.arrays['kRunLevel%dCodes' % s]), t['n'] + 1)

    def test_motion_vector_lists_are_counted_complete_codes(self):
        for s in (0, 1):
            with self.subTest(list=s):
                codes = self.arrays['kMvList%dCodes' % s]
                values = self.arrays['kMvList%dValues' % s]
                self.assertCounted('mv_list%d' % s, self.json['mv_list%d' % s]['entries'], codes, values)
                self.assertPrefixCode('mv_list%d' % s, codes, complete=True)
        # The two escapes the data names: entry 0 of list 0 (8 bits, all zero) and entry 739 of list 1.
        self.assertEqual(self.arrays['kMvList0Codes'][0], (0, 8))
        self.assertEqual(self.arrays['kMvList0Values'][0], 0)
        self.assertEqual(self.arrays['kMvList1Values'][739], 0)
        self.assertEqual(self.arrays['kMvList1Codes'][0], (0, 2))

    def test_scans_and_scales(self):
        for name in ('scan_wmv1_0_inter', 'scan_wmv1_1_intra_no_prediction', 'scan_wmv1_2_intra_from_above',
                     'scan_wmv1_3_intra_from_left', 'scan_zigzag', 'scan_alternate_horizontal',
                     'scan_alternate_vertical'):
            with self.subTest(name):
                self.assertEqual(self.arrays[camel(name)], self.json[name]['values'])
                self.assertEqual(sorted(self.arrays[camel(name)]), list(range(64)))
        for name in ('dc_scale_wmv1_luma', 'dc_scale_chroma', 'dc_scale_msmpeg4v3_luma'):
            with self.subTest(name):
                self.assertEqual(self.arrays[camel(name)], self.json[name]['values'])


class Tscc2Tables(CodeTableChecks):
    @classmethod
    def setUpClass(cls):
        cls.json = load_json('tscc2.json')
        cls.arrays, cls.constants = load_cpp('tscc2_tables')

    def test_counted_lists_equal_the_data_and_are_complete_prefix_codes(self):
        names = ['dc'] + ['coefficient_count_q%d' % q for q in range(2, 15)] + \
                ['coefficient_q%d' % q for q in range(2, 15)]
        for name in names:
            with self.subTest(name):
                t = self.json[name]
                codes = self.arrays[camel(name) + 'Codes']
                self.assertEqual(len(codes), t['count'])
                self.assertCounted(name, t['entries'], codes, self.arrays[camel(name) + 'Values'])
                self.assertPrefixCode(name, codes, complete=True)
                self.assertLessEqual(max(l for _, l in codes), t['lookup_bits'])

    def test_quantiser_and_scan(self):
        rows = self.json['quantiser']['values']
        self.assertEqual(self.arrays['kQuantiser'], [v for row in rows for v in row])
        self.assertEqual(self.arrays['kZigzag4x4'], self.json['zigzag_4x4']['values'])


if __name__ == '__main__':
    unittest.main()
