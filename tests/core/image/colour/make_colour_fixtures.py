#!/usr/bin/python3
# Makes the colour fixtures of this folder and their expected sRGB values (expected.tsv) with an
# independent decoder: Python's imaging library and its littleCMS binding. Run once from this folder;
# needs python3-pil, exiftool, heif-enc and heif-convert, and colord-data's AdobeRGB1998.icc (pass its
# path as the first argument) for the Exif "R03" file. The tests use the committed results only.
#
# display-p3.icc and adobe-rgb.icc were written with littleCMS's cmsCreateRGBProfile: D65 white, the
# primaries of each space, the sRGB curve for Display P3 and a 563/256 gamma for Adobe RGB.
import io
import subprocess
import sys

from PIL import Image, ImageCms

adobe_reference = sys.argv[1]
SIZE = 8  # patch side: one JPEG block, so every patch is one flat colour in the coded picture
COLOURS = [
    (255, 0, 0), (0, 255, 0), (0, 0, 255), (0, 255, 255), (255, 0, 255), (255, 255, 0), (255, 128, 0), (128, 0, 255),
    (0, 0, 0), (64, 64, 64), (128, 128, 128), (192, 192, 192), (255, 255, 255), (230, 180, 150), (90, 60, 40), (20, 120, 60),
    (200, 30, 60), (30, 60, 200), (250, 240, 200), (10, 40, 30), (180, 220, 255), (128, 64, 32), (64, 128, 192), (240, 20, 200),
]
COLUMNS = 6
ROWS = len(COLOURS) // COLUMNS
picture = Image.new("RGB", (COLUMNS * SIZE, ROWS * SIZE))
for i, colour in enumerate(COLOURS):
    x, y = i % COLUMNS * SIZE, i // COLUMNS * SIZE
    picture.paste(colour, (x, y, x + SIZE, y + SIZE))

profiles = {
    "untagged": None,
    "srgb": ImageCms.ImageCmsProfile(ImageCms.createProfile("sRGB")).tobytes(),
    "p3": open("display-p3.icc", "rb").read(),
    "adobergb": open("adobe-rgb.icc", "rb").read(),
}
files = []
for name, icc in profiles.items():
    extra = {"icc_profile": icc} if icc else {}
    picture.save(f"{name}.jpg", quality=95, subsampling=0, **extra)
    picture.save(f"{name}.png", **extra)
    picture.save(f"{name}.tif", **extra)
    subprocess.run(["heif-enc", "-q", "92", "-o", f"{name}.heic", f"{name}.png"], check=True, capture_output=True)
    files += [(f"{name}.jpg", icc), (f"{name}.png", icc), (f"{name}.tif", icc), (f"{name}.heic", icc)]

# Untagged, but its Exif says Adobe RGB the way cameras do: colour space "uncalibrated" and the
# interoperability index R03.
picture.save("exif-r03.jpg", quality=95, subsampling=0)
subprocess.run(["exiftool", "-q", "-overwrite_original", "-ExifIFD:ColorSpace#=65535", "-InteropIndex=R03",
                "exif-r03.jpg"], check=True)
files.append(("exif-r03.jpg", open(adobe_reference, "rb").read()))

srgb = ImageCms.createProfile("sRGB")
with open("expected.tsv", "w") as out:
    out.write("# file\tx\ty\tred\tgreen\tblue (sRGB, 8 bits)\n")
    for name, icc in files:
        if name.endswith(".heic"):
            subprocess.run(["heif-convert", name, "/tmp/colour-fixture.png"], check=True, capture_output=True)
            image = Image.open("/tmp/colour-fixture.png").convert("RGB")
        else:
            image = Image.open(name).convert("RGB")
        if icc:
            image = ImageCms.profileToProfile(image, ImageCms.ImageCmsProfile(io.BytesIO(icc)), srgb,
                                              renderingIntent=ImageCms.Intent.RELATIVE_COLORIMETRIC)
        for i in range(len(COLOURS)):
            x, y = i % COLUMNS * SIZE + SIZE // 2, i // COLUMNS * SIZE + SIZE // 2
            out.write("%s\t%d\t%d\t%d\t%d\t%d\n" % ((name, x, y) + image.getpixel((x, y))))
