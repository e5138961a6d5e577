#!/usr/bin/env python3
"""Writes the C++ code tables of the MS-MPEG4 family (WMV1, MS-MPEG4 v3) and TSCC2 decoders from their JSON data.

  gen-code-tables.py [--data DIR] [--out DIR]

DIR of --data holds msmpeg4.json and tscc2.json (default: scripts/code-tables beside this script); --out is the
folder of the decoders (default: src/video/decoders of this repository). Writes msmpeg4_tables.{h,cpp} and
tscc2_tables.{h,cpp}. The output depends only on the data: running it again gives the same bytes.

Layouts of the data:
  code_length_pairs            entries [code, length]; the position is the symbol
  length_value_in_code_order   entries [length, value] in code order; codes are given by counting (see below)
  values                       a plain array
Counted codes: a 32-bit accumulator starts at 0, an entry of length L gets acc >> (32 - L), then acc += 1 << (32 - L).
The C++ tables hold the counted codes most significant bit first, with the value of each entry beside it.
"""

import argparse
import json
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(HERE)

HEADER_NOTE = ('// Written by scripts/gen-code-tables.py from scripts/code-tables/{0}; do not edit by hand.\n'
               '// clang-format off\n')


def counted_codes(entries):
    """[[length, value], ...] in code order -> [(code, length, value), ...]."""
    acc = 0
    out = []
    for length, value in entries:
        if length <= 0 or length > 32:
            raise ValueError('length %d in a counted list' % length)
        out.append((acc >> (32 - length), length, value))
        acc += 1 << (32 - length)
    return out


def cpp_name(table_name):
    return 'k' + ''.join(part[:1].upper() + part[1:] for part in table_name.split('_'))


def format_numbers(numbers, per_line=12):
    lines = []
    for i in range(0, len(numbers), per_line):
        lines.append('    ' + ', '.join(str(n) for n in numbers[i:i + per_line]) + ',')
    return '\n'.join(lines)


def format_codes(pairs, per_line=6):
    lines = []
    for i in range(0, len(pairs), per_line):
        lines.append('    ' + ' '.join('{%du, %d},' % (c, l) for c, l in pairs[i:i + per_line]))
    return '\n'.join(lines)


class Writer:
    def __init__(self, namespace):
        self.namespace = namespace
        self.decls = []
        self.defs = []

    def codes(self, name, pairs, wide, comment):
        kind = 'VlcCode32' if wide else 'VlcCode16'
        self.decls.append('// %s\nextern const %s %s[%d];' % (comment, kind, name, len(pairs)))
        self.defs.append('const %s %s[%d] = {\n%s\n};' % (kind, name, len(pairs), format_codes(pairs)))

    def numbers(self, name, ctype, numbers, comment):
        self.decls.append('// %s\nextern const %s %s[%d];' % (comment, ctype, name, len(numbers)))
        self.defs.append('const %s %s[%d] = {\n%s\n};' % (ctype, name, len(numbers), format_numbers(numbers)))

    def constant(self, name, value, comment):
        self.decls.append('// %s\ninline constexpr int %s = %d;' % (comment, name, value))

    def write(self, out_dir, stem, source, purpose):
        header = os.path.join(out_dir, stem + '.h')
        body = os.path.join(out_dir, stem + '.cpp')
        with open(header, 'w', encoding='utf-8', newline='\n') as f:
            f.write('#pragma once\n\n' + HEADER_NOTE.format(source) + '// ' + purpose + '\n\n')
            f.write('#include "video/decoders/vlc_table.h"\n\n#include <cstdint>\n\n')
            f.write('namespace video::%s {\n\n' % self.namespace)
            f.write('\n\n'.join(self.decls))
            f.write('\n\n} // namespace video::%s\n' % self.namespace)
        with open(body, 'w', encoding='utf-8', newline='\n') as f:
            f.write(HEADER_NOTE.format(source) + '\n')
            f.write('#include "video/decoders/%s.h"\n\n' % stem)
            f.write('namespace video::%s {\n\n' % self.namespace)
            f.write('\n\n'.join(self.defs))
            f.write('\n\n} // namespace video::%s\n' % self.namespace)


def table_map(path):
    with open(path, encoding='utf-8') as f:
        data = json.load(f)
    return {t['name']: t for t in data['tables']}


def generate_msmpeg4(tables, w):
    def pairs(name):
        return [tuple(e) for e in tables[name]['entries']]

    w.codes('kIntraMbType', pairs('intra_mb_type'), False,
            'Macroblock type of intra pictures: the symbol is the six coded-block bits (bit 5 = block 0).')
    w.codes('kInterMbType', pairs('inter_mb_type'), True,
            'Macroblock type of inter pictures: bits 0-5 coded blocks, bit 6 set = inter macroblock.')
    for s in (0, 1):
        for plane in ('luma', 'chroma'):
            name = 'dc_set%d_%s' % (s, plane)
            w.codes(cpp_name(name), pairs(name), True,
                    'DC difference, table %d, %s: symbol = magnitude, 119 = escape.' % (s, plane))
    for s in (0, 1):
        name = 'mv_list%d' % s
        counted = counted_codes(tables[name]['entries'])
        w.codes(cpp_name(name) + 'Codes', [(c, l) for c, l, _ in counted], True,
                'Motion-vector codes of table %d (counted from the lengths in code order).' % s)
        w.numbers(cpp_name(name) + 'Values', 'uint16_t', [v for _, _, v in counted],
                  'Their values: horizontal * 256 + vertical, each 0-63 with 32 = no change; 0 = escape.')
    for s in range(6):
        name = 'run_level_set_%d' % s
        t = tables[name]
        base = 'kRunLevel%d' % s
        w.codes(base + 'Codes', pairs(name), False,
                'Run-level set %d: symbols 0..%d run/level codes, symbol %d the escape.' % (s, t['n'] - 1, t['n']))
        w.numbers(base + 'Run', 'uint8_t', t['run'], 'Run of each symbol of set %d.' % s)
        w.numbers(base + 'Level', 'uint8_t', t['level'], 'Level magnitude of each symbol of set %d.' % s)
        w.constant(base + 'Count', t['n'], 'Run/level symbols of set %d (the escape follows them).' % s)
        w.constant(base + 'LastStart', t['last_start'], 'First symbol of set %d that ends its block.' % s)
    for name in ('scan_wmv1_0_inter', 'scan_wmv1_1_intra_no_prediction', 'scan_wmv1_2_intra_from_above',
                 'scan_wmv1_3_intra_from_left', 'scan_zigzag', 'scan_alternate_horizontal',
                 'scan_alternate_vertical'):
        w.numbers(cpp_name(name), 'uint8_t', tables[name]['values'],
                  'Scan: coding position -> row-major coefficient index.')
    for name in ('dc_scale_wmv1_luma', 'dc_scale_chroma', 'dc_scale_msmpeg4v3_luma'):
        w.numbers(cpp_name(name), 'uint8_t', tables[name]['values'], 'DC scale by quantiser (index 0 unused).')


def generate_tscc2(tables, w):
    def counted(name, comment):
        t = tables[name]
        codes = counted_codes(t['entries'])
        w.codes(cpp_name(name) + 'Codes', [(c, l) for c, l, _ in codes], False,
                comment + ' (counted codes, most significant bit first).')
        w.numbers(cpp_name(name) + 'Values', 'uint16_t', [v for _, _, v in codes], 'Their values.')

    counted('dc', 'DC difference 0-255 (added modulo 256), 256 = escape')
    for q in range(2, 15):
        counted('coefficient_count_q%d' % q, 'Coefficient count of a 4x4 sub-block, quantiser table %d' % q)
    for q in range(2, 15):
        counted('coefficient_q%d' % q,
                'Coefficient of quantiser table %d: run in bits 0-3, signed level in bits 4-11, 4096 = escape' % q)
    rows = tables['quantiser']['values']
    w.numbers('kQuantiser', 'uint16_t', [v for row in rows for v in row],
              'Quantiser factors [qA, qT, qB] by quantiser - 2, three per row.')
    w.numbers('kZigzag4x4', 'uint8_t', tables['zigzag_4x4']['values'], 'Coding position -> raster position.')


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument('--data', default=os.path.join(HERE, 'code-tables'))
    parser.add_argument('--out', default=os.path.join(REPO, 'src', 'video', 'decoders'))
    args = parser.parse_args(argv)
    w = Writer('msmpeg4_tables')
    generate_msmpeg4(table_map(os.path.join(args.data, 'msmpeg4.json')), w)
    w.write(args.out, 'msmpeg4_tables', 'msmpeg4.json',
            'Code sets, scans and DC scales of the WMV1 and MS-MPEG4 v3 decoders.')
    w = Writer('tscc2_tables')
    generate_tscc2(table_map(os.path.join(args.data, 'tscc2.json')), w)
    w.write(args.out, 'tscc2_tables', 'tscc2.json', 'Code lists, quantiser factors and scan of the TSCC2 decoder.')
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv[1:]))
