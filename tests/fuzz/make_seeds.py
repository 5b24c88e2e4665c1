#!/usr/bin/env python3
"""Writes the seed corpus of the NIfTI, DICOM and 2D picture fuzz targets.

NIfTI inputs start with one selector byte (odd: the reader sees a ".nii.gz"
name); DICOM inputs start with the byte that picks the cut of the second file;
picture inputs start with a selector byte (odd: ".jpg", even: ".png"). The
pictures are encoded with zlib by hand (PNG) or taken from Pillow when it is
installed (JPEG).
Run from anywhere: python3 tests/fuzz/make_seeds.py
"""
import gzip
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))


def nifti(dims, datatype, data, endian='<', vox_offset=352.0, slope=0.0, inter=0.0,
          qform=0, sform=0, quatern=(0.0, 0.0, 0.0), srow=None, pixdim=(1.0, 1.0, 1.0, 1.0)):
    h = bytearray(348)
    struct.pack_into(endian + 'i', h, 0, 348)
    dim = [len(dims)] + list(dims) + [1] * (7 - len(dims))
    struct.pack_into(endian + '8h', h, 40, *dim)
    struct.pack_into(endian + 'h', h, 70, datatype)
    struct.pack_into(endian + '8f', h, 76, *(list(pixdim) + [1.0] * (8 - len(pixdim))))
    struct.pack_into(endian + 'f', h, 108, vox_offset)
    struct.pack_into(endian + '2f', h, 112, slope, inter)
    struct.pack_into(endian + '2h', h, 252, qform, sform)
    struct.pack_into(endian + '3f', h, 256, *quatern)
    srow = srow or [[1, 0, 0, 0], [0, 1, 0, 0], [0, 0, 1, 0]]
    for r in range(3):
        struct.pack_into(endian + '4f', h, 280 + 16 * r, *srow[r])
    h[344:348] = b'n+1\0'
    return bytes(h) + b'\0' * 4 + data


def dicom_element(group, element, vr, value, explicit=True):
    if len(value) % 2:
        value += b'\0' if vr in ('UI', 'OB') else b' '
    head = struct.pack('<HH', group, element)
    if explicit:
        if vr in ('OB', 'OW', 'SQ', 'UN', 'UT'):
            return head + vr.encode() + b'\0\0' + struct.pack('<I', len(value)) + value
        return head + vr.encode() + struct.pack('<H', len(value)) + value
    return head + struct.pack('<I', len(value)) + value


def dicom(explicit=True, ts=None, rows=4, cols=4, extra=b''):
    out = bytearray(128) + b'DICM'
    ts = ts or ('1.2.840.10008.1.2.1' if explicit else '1.2.840.10008.1.2')
    out += dicom_element(0x0002, 0x0010, 'UI', ts.encode())
    e = lambda g, el, vr, v: dicom_element(g, el, vr, v, explicit)
    out += e(0x0018, 0x0050, 'DS', b'2.5')
    out += e(0x0020, 0x000E, 'UI', b'1.2.3.4')
    out += e(0x0020, 0x0013, 'IS', b'3')
    out += e(0x0020, 0x0032, 'DS', b'-10\\-20.5\\+7')
    out += e(0x0020, 0x0037, 'DS', b'1\\0\\0\\0\\0\\-1')
    out += extra
    out += e(0x0028, 0x0002, 'US', struct.pack('<H', 1))
    out += e(0x0028, 0x0010, 'US', struct.pack('<H', rows))
    out += e(0x0028, 0x0011, 'US', struct.pack('<H', cols))
    out += e(0x0028, 0x0030, 'DS', b'0.5\\0.7')
    out += e(0x0028, 0x0100, 'US', struct.pack('<H', 16))
    out += e(0x0028, 0x0103, 'US', struct.pack('<H', 1))
    out += e(0x0028, 0x1050, 'DS', b'40')
    out += e(0x0028, 0x1051, 'DS', b'400')
    out += e(0x0028, 0x1052, 'DS', b'-1024')
    out += e(0x0028, 0x1053, 'DS', b'2')
    out += e(0x7FE0, 0x0010, 'OW', struct.pack('<%dh' % (rows * cols), *range(rows * cols)))
    return bytes(out)


def write(folder, name, data):
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), 'wb') as f:
        f.write(data)


def main():
    nd = os.path.join(HERE, 'corpus', 'nifti')
    ramp16 = struct.pack('<64h', *range(64))
    write(nd, 'int16_le.bin', b'\0' + nifti((4, 4, 4), 4, ramp16))
    write(nd, 'float_be_qform.bin', b'\0' + nifti((2, 3, 2), 16, struct.pack('>12f', *range(12)), endian='>',
                                                  qform=1, quatern=(0.0, 0.0, 1.0), pixdim=(-1.0, 2.0, 3.0, 4.0)))
    write(nd, 'uint8_sform_scaled.bin', b'\0' + nifti((3, 2, 2), 2, bytes(range(12)), slope=2.0, inter=-1.0, sform=1,
                                                      srow=[[0, 0, -2, 1], [1, 0, 0, 2], [0, 3, 0, 3]]))
    write(nd, 'float64_4d.bin', b'\0' + nifti((2, 2, 1, 2), 64, struct.pack('<8d', *range(8))))
    write(nd, 'gzip.bin', b'\1' + gzip.compress(nifti((4, 4, 4), 4, ramp16), mtime=0))
    write(nd, 'gzip_in_plain_name.bin', b'\0' + gzip.compress(nifti((2, 2, 2), 512, struct.pack('<8H', *range(8))), mtime=0))
    dd = os.path.join(HERE, 'corpus', 'dicom')
    write(dd, 'explicit.bin', b'\x80' + dicom())
    write(dd, 'implicit.bin', b'\x40' + dicom(explicit=False))
    sequence = (struct.pack('<HH', 0x0008, 0x1140) + b'SQ\0\0' + struct.pack('<I', 0xFFFFFFFF) +
                struct.pack('<HHI', 0xFFFE, 0xE000, 0xFFFFFFFF) + dicom_element(0x0028, 0x0030, 'DS', b'9\\9') +
                struct.pack('<HHI', 0xFFFE, 0xE00D, 0) + struct.pack('<HHI', 0xFFFE, 0xE0DD, 0))
    write(dd, 'nested_sequence.bin', b'\xff' + dicom(extra=sequence))
    no_ts = dicom()
    write(dd, 'no_transfer_syntax.bin', b'\x10' + no_ts[:132] + no_ts[132 + 28:])
    pictures()
    picture_bombs()


def png(width, height, colour_type, depth, rows, palette=None, transparency=None):
    import zlib

    def chunk(kind, body):
        return struct.pack('>I', len(body)) + kind + body + struct.pack('>I', zlib.crc32(kind + body) & 0xffffffff)
    raw = b''.join(b'\0' + r for r in rows)
    out = b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', width, height, depth, colour_type, 0, 0, 0))
    if palette:
        out += chunk(b'PLTE', palette)
    if transparency:
        out += chunk(b'tRNS', transparency)
    return out + chunk(b'IDAT', zlib.compress(raw)) + chunk(b'IEND', b'')


def pictures():
    pd = os.path.join(HERE, 'corpus', 'image2d')
    grey = [bytes((x * 9 + y * 5) % 256 for x in range(20)) for y in range(18)]
    write(pd, 'grey.bin', b'\0' + png(20, 18, 0, 8, grey))
    rgb = [bytes(v for x in range(20) for v in ((x * 9) % 256, (y * 11) % 256, 40)) for y in range(18)]
    write(pd, 'rgb.bin', b'\0' + png(20, 18, 2, 8, rgb))
    palette = bytes(v for i in range(16) for v in (i * 16, 255 - i * 16, i * 8))
    write(pd, 'palette.bin', b'\0' + png(20, 18, 3, 8, [bytes((x + y) % 16 for x in range(20)) for y in range(18)], palette))
    write(pd, 'palette_transparent.bin',
          b'\0' + png(20, 18, 3, 8, [bytes((x + y) % 16 for x in range(20)) for y in range(18)], palette, bytes([0, 128])))
    grey16 = [b''.join(struct.pack('>H', ((x * 9 + y * 5) % 256) * 257) for x in range(20)) for y in range(18)]
    write(pd, 'grey16.bin', b'\0' + png(20, 18, 0, 16, grey16))
    try:
        import io
        from PIL import Image
        im = Image.new('L', (20, 18))
        im.putdata([(x * 9 + y * 5) % 256 for y in range(18) for x in range(20)])
        buf = io.BytesIO()
        im.save(buf, format='JPEG', quality=90)
        write(pd, 'grey_jpeg.bin', b'\1' + buf.getvalue())
        buf = io.BytesIO()
        im.convert('RGB').save(buf, format='JPEG', quality=90)
        write(pd, 'rgb_jpeg.bin', b'\1' + buf.getvalue())
    except ImportError:
        pass


def jpeg(sof, width, height, components, scans):
    """A JPEG of a frame header and scan headers without entropy-coded data:
    each scan is (component ids, Ss, Se, Ah/Al byte)."""
    def segment(marker, body):
        return b'\xff' + bytes([marker]) + struct.pack('>H', len(body) + 2) + body
    out = b'\xff\xd8' + segment(0xDB, b'\x00' + b'\x01' * 64)
    frame = struct.pack('>BHHB', 8, height, width, components)
    frame += b''.join(bytes([c + 1, 0x11, 0]) for c in range(components))
    out += segment(sof, frame)
    for ids, ss, se, approximation in scans:
        out += segment(0xDA, bytes([len(ids)]) + b''.join(bytes([c, 0]) for c in ids) + bytes([ss, se, approximation]))
    return out + b'\xff\xd9'


def picture_bombs():
    """Regression inputs: a few bytes that declare a huge picture. An
    arithmetic-coded scan that meets a marker is decoded from zeros, so every
    empty scan costs a whole pass over the declared picture."""
    rd = os.path.join(HERE, 'regressions', 'image2d')
    progressive, sequential = 0xCA, 0xC9  # SOF10 and SOF9: arithmetic coding
    dc = ([1], 0, 0, 0)
    # 33026 x 7426 pixels: refused from the frame header.
    write(rd, 'jpeg-arith-huge-frame', b'\1' + jpeg(progressive, 33026, 7426, 1, [dc] * 8))
    # 8192 x 8192 with 300 empty scans: refused at the scan limit.
    write(rd, 'jpeg-arith-many-scans', b'\1' + jpeg(progressive, 8192, 8192, 1, [dc] + [([1], 1, 63, 0)] * 300))
    # 8192 x 8192 colour, just under the scan limit, and one empty sequential
    # scan: decoded (to a flat picture) within the memory bound.
    colour = [([1, 2, 3], 0, 0, 0)] + [([c], 1, 63, 0) for c in (1, 2, 3)] * 10
    write(rd, 'jpeg-arith-colour-scans', b'\1' + jpeg(progressive, 8192, 8192, 3, colour))
    write(rd, 'jpeg-arith-empty-scan', b'\1' + jpeg(sequential, 8192, 8192, 3, [([1, 2, 3], 0, 63, 0)]))


if __name__ == '__main__':
    main()
