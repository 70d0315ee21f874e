# Byte-level helpers of the stand-in cloud server: cutting the signalling
# stream into msgpack objects, checking that each object uses only the forms
# the client may write (no bin/ext/str8, shortest integers and headers), and
# packing outgoing messages in the old raw-string forms.

import msgpack

# Largest object the server accepts from a client; anything declaring more is
# treated as a broken stream.
MAX_OBJECT = 1 << 18
MAX_DEPTH = 32


class WireError(Exception):
    """The byte stream cannot be read on (forbidden form, over-long, too deep)."""


def _need(buf, pos, n):
    return pos + n <= len(buf)


def scan_object(buf, start=0, max_len=MAX_OBJECT):
    """Walks one msgpack object at buf[start:].

    Returns (end, notes) when the object is complete, None when more bytes are
    needed. notes lists form defects that do not break the stream (integer or
    header not in its shortest form, maps, floats where none belong ...).
    Raises WireError for forms that make the stream unreadable.
    """
    notes = []
    pos = start
    # Stack of remaining element counts of open containers.
    pending = [1]
    depth = 0
    while pending:
        if pending[-1] == 0:
            pending.pop()
            depth -= 1
            continue
        pending[-1] -= 1
        if pos >= len(buf):
            return None
        lead = buf[pos]
        at = pos
        pos += 1
        if lead <= 0x7F or lead >= 0xE0 or lead in (0xC0, 0xC2, 0xC3):
            if lead == 0xC0:
                notes.append("nil at %d" % at)
            continue
        if 0xA0 <= lead <= 0xBF:
            pos += lead & 0x1F
        elif 0x90 <= lead <= 0x9F or 0x80 <= lead <= 0x8F:
            n = lead & 0x0F
            if lead < 0x90:
                notes.append("map at %d" % at)
                n *= 2
            depth += 1
            if depth > MAX_DEPTH:
                raise WireError("nesting deeper than %d at %d" % (MAX_DEPTH, at))
            pending.append(n)
        elif lead in (0xCA, 0xCB):
            pos += 4 if lead == 0xCA else 8
        elif 0xCC <= lead <= 0xD3:
            width = 1 << ((lead - 0xCC) & 3)
            if not _need(buf, pos, width):
                return None
            signed = lead >= 0xD0
            v = int.from_bytes(buf[pos:pos + width], "big", signed=signed)
            pos += width
            if v >= 0 and signed:
                notes.append("non-negative %d in signed form 0x%02x at %d" % (v, lead, at))
            elif not signed and v < (0x80, 0x100, 0x10000, 0x100000000)[width.bit_length() - 1]:
                notes.append("%d not in shortest form 0x%02x at %d" % (v, lead, at))
            elif signed and v >= (-32, -0x80, -0x8000, -0x80000000)[width.bit_length() - 1]:
                notes.append("%d not in shortest form 0x%02x at %d" % (v, lead, at))
        elif lead in (0xDA, 0xDB):
            width = 2 if lead == 0xDA else 4
            if not _need(buf, pos, width):
                return None
            n = int.from_bytes(buf[pos:pos + width], "big")
            pos += width
            if n > max_len:
                raise WireError("string of %d bytes at %d" % (n, at))
            if n < (32 if lead == 0xDA else 0x10000):
                notes.append("string of %d bytes not in shortest form 0x%02x at %d" % (n, lead, at))
            pos += n
        elif lead in (0xDC, 0xDD, 0xDE, 0xDF):
            width = 2 if lead in (0xDC, 0xDE) else 4
            if not _need(buf, pos, width):
                return None
            n = int.from_bytes(buf[pos:pos + width], "big")
            pos += width
            if n > max_len:
                raise WireError("container of %d elements at %d" % (n, at))
            if n < (16 if width == 2 else 0x10000):
                notes.append("header of %d not in shortest form 0x%02x at %d" % (n, lead, at))
            if lead >= 0xDE:
                notes.append("map at %d" % at)
                n *= 2
            depth += 1
            if depth > MAX_DEPTH:
                raise WireError("nesting deeper than %d at %d" % (MAX_DEPTH, at))
            pending.append(n)
        else:
            # 0xc1, bin 0xc4-0xc6, ext 0xc7-0xc9, fixext 0xd4-0xd8, str8 0xd9.
            raise WireError("forbidden lead byte 0x%02x at %d" % (lead, at))
        if pos - start > max_len:
            raise WireError("object longer than %d bytes" % max_len)
    if pos > len(buf):
        return None
    return pos, notes


def top_level_spans(obj_bytes):
    """(start, end) of each element of a top-level array, for masking."""
    if not obj_bytes:
        return []
    lead = obj_bytes[0]
    if 0x90 <= lead <= 0x9F:
        n, pos = lead & 0x0F, 1
    elif lead == 0xDC:
        n, pos = int.from_bytes(obj_bytes[1:3], "big"), 3
    elif lead == 0xDD:
        n, pos = int.from_bytes(obj_bytes[1:5], "big"), 5
    else:
        return []
    spans = []
    for _ in range(n):
        r = scan_object(obj_bytes, pos)
        if r is None:
            break
        spans.append((pos, r[0]))
        pos = r[0]
    return spans


def unpack(obj_bytes):
    return msgpack.unpackb(bytes(obj_bytes), raw=True, strict_map_key=False,
                           use_list=True)


def pack(msg, float32=False):
    """Packs a message: strings as bytes in the raw forms (never 0xd9),
    integers and headers shortest, floats as float 64 (or float 32)."""
    return msgpack.packb(msg, use_bin_type=False, use_single_float=float32)


def pack_str8(msg, float32=False):
    """Like pack, but every string shorter than 256 bytes takes the 0xd9
    form that clients must refuse."""
    packer = msgpack.Packer(use_bin_type=False, use_single_float=float32, autoreset=True)
    out = bytearray()

    def walk(v):
        if isinstance(v, (bytes, bytearray)) and len(v) < 256:
            out.extend(b"\xd9" + bytes([len(v)]) + bytes(v))
        elif isinstance(v, list):
            out.extend(packer.pack_array_header(len(v)))
            for e in v:
                walk(e)
        else:
            out.extend(packer.pack(v))

    walk(msg)
    return bytes(out)
