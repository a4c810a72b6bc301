#!/usr/bin/env python3
"""Writes a fuzzing seed from a real SoundFont 2 bank: every table kept as it is, the sample
data cut to a small pool and each sample header's positions scaled into it (order kept), so
the seed parses like the bank and runs at thousands of inputs a second.

    cut-bank.py BANK.sf2 SEED.sf2 [POOL_SAMPLES]     default 4096 samples
"""
import struct
import sys


def chunks(data, start, end):
    while start + 8 <= end:
        cid, length = data[start:start + 4], struct.unpack('<I', data[start + 4:start + 8])[0]
        yield cid, data[start + 8:start + 8 + length]
        start += 8 + length + (length & 1)


def chunk(cid, body):
    return cid + struct.pack('<I', len(body)) + body + (b'\0' if len(body) & 1 else b'')


def main():
    source, target = sys.argv[1], sys.argv[2]
    pool = int(sys.argv[3]) if len(sys.argv) > 3 else 4096
    data = open(source, 'rb').read()
    lists = []
    for cid, body in chunks(data, 12, len(data)):
        kind = body[:4]
        if cid != b'LIST':
            continue
        inner = list(chunks(body, 4, len(body)))
        if kind == b'sdta':
            smpl = dict(inner).get(b'smpl', b'')
            total = max(1, len(smpl) // 2)
            inner = [(b'smpl', smpl[:pool * 2])]
        elif kind == b'pdta':
            kept = []
            for name, table in inner:
                if name == b'shdr':
                    rows = bytearray(table)
                    for at in range(0, len(rows) - 45, 46):
                        values = struct.unpack_from('<4I', rows, at + 20)
                        struct.pack_into('<4I', rows, at + 20, *(v * pool // total for v in values))
                    table = bytes(rows)
                kept.append((name, table))
            inner = kept
        lists.append(chunk(b'LIST', kind + b''.join(chunk(n, b) for n, b in inner)))
    body = b'sfbk' + b''.join(lists)
    open(target, 'wb').write(b'RIFF' + struct.pack('<I', len(body)) + body)


if __name__ == '__main__':
    main()
