# RIFF/WAVE reading and writing for the end-to-end checks, independent of the library and of
# libsndfile: integer PCM of 16, 24 and 32 bits and 32-bit float, plain or extensible headers.
import struct

import numpy as np

PCM = 1
FLOAT = 3
EXTENSIBLE = 0xFFFE


class Wav:
    """A decoded file: raw integer (or float32) samples, frames x channels."""

    def __init__(self, rate, channels, bits, kind, raw, data_bytes):
        self.rate = rate
        self.channels = channels
        self.bits = bits
        self.kind = kind  # "int" or "float"
        self.raw = raw  # int32 (integers as stored) or float32, shape (frames, channels)
        self.data_bytes = data_bytes  # the data chunk as stored

    @property
    def frames(self):
        return self.raw.shape[0]

    def floats(self):
        """Samples with full scale at 1.0, as float64."""
        if self.kind == "float":
            return self.raw.astype(np.float64)
        return self.raw.astype(np.float64) / float(1 << (self.bits - 1))


def _chunks(blob, start, end):
    pos = start
    while pos + 8 <= end:
        cid, size = struct.unpack_from("<4sI", blob, pos)
        body = pos + 8
        if body + size > end:
            raise ValueError("chunk %r runs past the end of the file (%d bytes declared, %d there)"
                             % (cid, size, end - body))
        yield cid, body, size
        pos = body + size + (size & 1)


def read_wav(path, strict=True):
    """Parses a WAVE file. strict: the RIFF size must match the file's length exactly, as a
    finished file's does."""
    with open(path, "rb") as f:
        blob = f.read()
    if len(blob) < 12 or blob[0:4] != b"RIFF" or blob[8:12] != b"WAVE":
        raise ValueError("%s: not a RIFF/WAVE file" % path)
    riff_size = struct.unpack_from("<I", blob, 4)[0]
    if strict and riff_size + 8 != len(blob):
        raise ValueError("%s: RIFF size %d does not match the file's %d bytes" % (path, riff_size + 8, len(blob)))
    fmt = None
    data = None
    for cid, body, size in _chunks(blob, 12, min(len(blob), riff_size + 8)):
        if cid == b"fmt ":
            tag, ch, rate, _, align, bits = struct.unpack_from("<HHIIHH", blob, body)
            if tag == EXTENSIBLE:
                if size < 40:
                    raise ValueError("%s: short extensible fmt chunk" % path)
                valid = struct.unpack_from("<H", blob, body + 18)[0]
                tag = struct.unpack_from("<H", blob, body + 24)[0]  # the sub-format GUID's first field
                if valid and valid != bits:
                    raise ValueError("%s: %d valid bits in %d-bit containers" % (path, valid, bits))
            fmt = (tag, ch, rate, align, bits)
        elif cid == b"data":
            data = blob[body:body + size]
    if fmt is None or data is None:
        raise ValueError("%s: no fmt or no data chunk" % path)
    tag, ch, rate, align, bits = fmt
    if align != ch * bits // 8 or len(data) % align:
        raise ValueError("%s: data of %d bytes is not whole frames of %d" % (path, len(data), align))
    n = len(data) // align
    if tag == FLOAT and bits == 32:
        raw = np.frombuffer(data, dtype="<f4").astype(np.float32)
        kind = "float"
    elif tag == PCM and bits in (16, 32):
        raw = np.frombuffer(data, dtype="<i%d" % (bits // 8)).astype(np.int32)
        kind = "int"
    elif tag == PCM and bits == 24:
        b = np.frombuffer(data, dtype=np.uint8).reshape(-1, 3).astype(np.int32)
        v = b[:, 0] | (b[:, 1] << 8) | (b[:, 2] << 16)
        raw = np.where(v >= 1 << 23, v - (1 << 24), v).astype(np.int32)
        kind = "int"
    else:
        raise ValueError("%s: format tag %d with %d bits is not read here" % (path, tag, bits))
    return Wav(rate, ch, bits, kind, raw.reshape(n, ch), data)


def write_wav(path, samples, rate, bits=24):
    """Writes samples (frames x channels, or a 1-D mono array, full scale at 1.0) as integer
    PCM, rounded and clamped, or as float32 when bits is "float". Returns the integers (or
    floats) written, frames x channels."""
    x = np.asarray(samples, dtype=np.float64)
    if x.ndim == 1:
        x = x[:, None]
    frames, ch = x.shape
    if bits == "float":
        stored = x.astype(np.float32)
        data = stored.astype("<f4").tobytes()
        tag, width = FLOAT, 32
    else:
        full = float(1 << (bits - 1))
        stored = np.clip(np.round(x * full), -full, full - 1).astype(np.int64).astype(np.int32)
        if bits == 24:
            u = stored.astype(np.int64) & 0xFFFFFF
            data = np.stack([u & 0xFF, (u >> 8) & 0xFF, (u >> 16) & 0xFF], axis=-1).astype(np.uint8).tobytes()
        else:
            data = stored.astype("<i%d" % (bits // 8)).tobytes()
        tag, width = PCM, bits
    align = ch * width // 8
    fmt = struct.pack("<HHIIHH", tag, ch, rate, rate * align, align, width)
    body = b"WAVE" + b"fmt " + struct.pack("<I", len(fmt)) + fmt + b"data" + struct.pack("<I", len(data)) + data
    if len(data) & 1:
        body += b"\0"
    with open(path, "wb") as f:
        f.write(b"RIFF" + struct.pack("<I", len(body)) + body)
    return stored
