#!/usr/bin/python3
# Makes the damaged and edited variants of the files in this folder (see README.md). Run once from
# this folder; needs exiftool. The tests use the committed results and never run this.
import shutil
import struct
import subprocess
import zlib


def exiftool(*args):
    subprocess.run(["exiftool", "-q", "-overwrite_original", *args], check=True)


def segments(data):
    """(marker, start, end) of each JPEG segment before the scan."""
    at, out = 2, []
    while data[at + 1] != 0xDA:
        length = struct.unpack(">H", data[at + 2:at + 4])[0]
        out.append((data[at + 1], at, at + 2 + length))
        at += 2 + length
    return out


def replace_xmp(src, dst, edit):
    data = bytearray(open(src, "rb").read())
    sig = b"http://ns.adobe.com/xap/1.0/\0"
    for marker, start, end in segments(data):
        if marker == 0xE1 and data[start + 4:start + 4 + len(sig)] == sig:
            packet = edit(bytes(data[start + 4 + len(sig):end]))
            body = sig + packet
            data[start:end] = b"\xff\xe1" + struct.pack(">H", len(body) + 2) + body
            break
    open(dst, "wb").write(data)


# 1. XMP with a property written twice, as some editors do (and a keyword of its own, so that its
# keywords differ from the IPTC ones).
replace_xmp("exiftool-PhotoMechanic.jpg", "case-xmp-duplicate-property.jpg",
            lambda p: p.replace(b"<photoshop:City>kingston</photoshop:City>",
                                b"<photoshop:City>kingston</photoshop:City><photoshop:City>kingston</photoshop:City>", 1)
            .replace(b"<rdf:li>one</rdf:li>", b"<rdf:li>one &amp; only</rdf:li>", 1))
# ... and XMP cut off in the middle.
replace_xmp("exiftool-XMP.jpg", "case-xmp-damaged.jpg", lambda p: p[: len(p) // 2])

# 3. IPTC in Latin-1 without a declared character set.
shutil.copy("exiv2-smiley1.jpg", "case-iptc-latin1.jpg")
exiftool("-charset", "iptc=Latin", "-IPTC:City=Zürich", "-IPTC:By-line=Jürgen Größ", "-IPTC:Keywords+=Straße",
         "case-iptc-latin1.jpg")

# 4. PNG with its Exif in an eXIf chunk saying "turned a quarter", and with two eXIf chunks.
shutil.copy("exiftool-PNG.png", "case-png-exif-rotated.png")
exiftool("-Orientation#=6", "-Exif:Artist=Someone", "case-png-exif-rotated.png")
png = open("case-png-exif-rotated.png", "rb").read()
at, chunks = 8, []
while at < len(png):
    length = struct.unpack(">I", png[at:at + 4])[0]
    chunks.append(png[at:at + 12 + length])
    at += 12 + length
exif = [c for c in chunks if c[4:8] == b"eXIf"][0]
out = png[:8] + b"".join(c + exif if c is exif else c for c in chunks)
open("case-png-two-exif.png", "wb").write(out)

# 5. A JPEG whose Exif directory is damaged: the first directory's entry count points past the segment.
data = bytearray(open("exiftool-GPS.jpg", "rb").read())
for marker, start, end in segments(data):
    if marker == 0xE1 and data[start + 4:start + 10] == b"Exif\0\0":
        tiff = start + 10
        little = data[tiff:tiff + 2] == b"II"
        ifd = struct.unpack("<I" if little else ">I", data[tiff + 4:tiff + 8])[0]
        data[tiff + ifd:tiff + ifd + 2] = struct.pack("<H" if little else ">H", 0x7FFF)
        break
open("case-exif-damaged.jpg", "wb").write(data)

# 8. A TIFF cut short inside its picture data.
tif = open("exiftool-ExifTool.tif", "rb").read()
open("case-tiff-truncated.tif", "wb").write(tif[: len(tif) * 2 // 3])

# 9. A JPEG stored on its side with an orientation saying so.
shutil.copy("exiftool-GPS.jpg", "case-jpeg-rotated.jpg")
exiftool("-Orientation#=6", "case-jpeg-rotated.jpg")

# 2. A HEIC whose only XMP describes its thumbnail, not the primary image: exiftool writes the packet
# for the primary image, then its 'cdsc' reference is pointed at the thumbnail (item 2).
shutil.copy("libheif-colors-no-alpha-thumbnail.heic", "case-heic-xmp-of-thumbnail.heic")
exiftool("-XMP-dc:Title=Thumbnail title", "-XMP-dc:Subject=thumbnail", "case-heic-xmp-of-thumbnail.heic")
heic = bytearray(open("case-heic-xmp-of-thumbnail.heic", "rb").read())
reference = heic.index(b"cdsc\x00\x03\x00\x01\x00\x01")
heic[reference + 8:reference + 10] = b"\x00\x02"
open("case-heic-xmp-of-thumbnail.heic", "wb").write(heic)

# 9. A HEIC whose primary image is shown turned a quarter ('irot').
shutil.copy("exiv2-Stonehenge.heic", "case-heic-rotated.heic")
exiftool("-Rotation=90", "case-heic-rotated.heic")
