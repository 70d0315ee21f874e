#!/usr/bin/python3
"""Writes the large regression inputs of msg_records and signal_receive
(their regressions/ folders, run once by scripts/fuzz before fuzzing):
answers under the 1 MiB cap whose lists hold about a million empty entries,
which once cost hundreds of MB to convert. Run from the source tree root:
/usr/bin/python3 fuzz/msg_records/make_large_seeds.py"""
import struct

COUNT = 1000000


def pack_int(v):
    if 0 <= v <= 0x7f:
        return bytes([v])
    if 0 <= v <= 0xffff:
        return b'\xcd' + struct.pack('>H', v)
    raise ValueError(v)


def header(msg_id, elements):
    return bytes([0x90 + elements]) + pack_int(msg_id) + b'\xa0\xa0'


def big_array(count):
    return b'\xdd' + struct.pack('>I', count)


# [1035, "", "", 0, "", [[] x COUNT]]
msg_list = header(1035, 6) + b'\x00\xa0' + big_array(COUNT) + b'\x90' * COUNT
# [1029, "", "", 0, "", 0, [[0, 0, 0, 0, "", 0, [[] x COUNT]]]]
dev_list = (header(1029, 7) + b'\x00\xa0\x00' + b'\x91' + b'\x97\x00\x00\x00\x00\xa0\x00' +
            big_array(COUNT) + b'\x90' * COUNT)


def as_reads(stream, read=4096, per_event=4):
    """The signal_receive input that delivers `stream` in events of
    `per_event` reads of `read` bytes: FuzzedDataProvider takes the bytes
    of each read from the front and the counts and lengths from the back."""
    chunks = [stream[i:i + read] for i in range(0, len(stream), read)]
    tail = []  # in the order the provider consumes them
    for e in range(0, len(chunks), per_event):
        event = chunks[e:e + per_event]
        tail.append(len(event) - 1)  # 1 + b % 4 reads
        for c in event:
            v = len(c) - 1  # 1 + v % 4096 bytes
            tail += [v >> 8, v & 0xff]
    return stream + bytes(reversed(tail))


for path, data in [('fuzz/msg_records/regressions/1035_million_empty', msg_list),
                   ('fuzz/msg_records/regressions/1029_million_empty_devices', dev_list),
                   ('fuzz/signal_receive/regressions/1035_million_empty', as_reads(msg_list)),
                   ('fuzz/signal_receive/regressions/1029_million_empty_devices', as_reads(dev_list))]:
    with open(path, 'wb') as f:
        f.write(data)
