#!/usr/bin/env bash
# Writes the icon fixtures of the icon tests and benchmarks. The generated files are committed;
# run this again only to change them. Needs ImageMagick's /usr/bin/convert and python3.
#
#   files/   loose files for the loaders: sizes, formats, and broken or hostile ones
#   system/  stands for /usr/share: an "icons" root with a small hicolor theme, and "pixmaps"
#   user/    stands for XDG_DATA_HOME (its "icons" root holds an Adwaita icon)
#   home/    stands for HOME (.local/share/icons holds a breeze icon)
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")"
rm -rf files system user home
mkdir -p files

png() {  # png SIZE COLOUR PATH
  mkdir -p "$(dirname "$3")"
  /usr/bin/convert -size "$1" "xc:$2" -strip -define png:exclude-chunks=date,time "PNG32:$3"
}
jpg() {  # jpg SIZE COLOUR PATH [extra convert options]
  /usr/bin/convert -size "$1" "xc:$2" "${@:4}" -strip -quality 95 "$3"
}
svg() {  # svg PATH ROOT-ATTRIBUTES COLOUR
  mkdir -p "$(dirname "$1")"
  printf '<svg xmlns="http://www.w3.org/2000/svg" %s><rect width="100%%" height="100%%" fill="%s"/></svg>\n' \
    "$2" "$3" >"$1"
}

# Loaders.
png 64x32 '#ff0000' files/wide.png
png 4x4 'rgba(255,0,0,0.50196)' files/half-alpha.png
png 8x8 '#0000ff' files/UPPER.PNG
jpg 64x32 '#00ff00' files/wide.jpg
jpg 8x8 'gray(128)' files/gray.jpeg -colorspace Gray
svg files/wide.svg 'width="16" height="8"' '#ff0000'
svg files/viewbox.svg 'viewBox="0 0 16 8"' '#0000ff'
svg files/percent.svg 'width="100%" height="100%" viewBox="0 0 8 16"' '#00ff00'
svg files/huge.svg 'width="100000" height="100000"' '#ff0000'
svg files/nosize.svg '' '#ff0000'
printf 'this is not XML\n' >files/broken.svg
printf '/* XPM */\nstatic char *icon[] = {"1 1 1 1", "a c #ff0000", "a"};\n' >files/icon.xpm
cp files/wide.png files/noext
# Resizing references made by ImageMagick's Lanczos filter: a shape with soft and hard edges on
# transparency, shrunk, and a small one grown.
/usr/bin/convert -size 96x96 xc:none -fill '#d02020' -draw 'circle 48,48 48,8' \
  -fill '#2040ff' -draw 'rectangle 14,20 50,76' -fill 'rgba(0,160,0,0.5)' -draw 'circle 70,70 70,50' \
  -strip -define png:exclude-chunks=date,time PNG32:files/pattern.png
/usr/bin/convert files/pattern.png -filter Lanczos -resize 24x24 -strip \
  -define png:exclude-chunks=date,time PNG32:files/pattern-24-lanczos.png
/usr/bin/convert -size 16x16 xc:white -fill black -draw 'rectangle 4,4 11,11' -fill red \
  -draw 'point 8,8' -strip -define png:exclude-chunks=date,time PNG32:files/small.png
/usr/bin/convert files/small.png -filter Lanczos -resize 40x40 -strip \
  -define png:exclude-chunks=date,time PNG32:files/small-40-lanczos.png
/usr/bin/convert -size 16x16 xc:red -interlace Plane -strip files/progressive.jpg
python3 - <<'PY'
import struct, zlib
wide = open("files/wide.png", "rb").read()
open("files/truncated.png", "wb").write(wide[: len(wide) // 2])
jpeg = open("files/wide.jpg", "rb").read()
open("files/truncated.jpg", "wb").write(jpeg[: len(jpeg) // 2])

def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

signature = b"\x89PNG\r\n\x1a\n"
# A header that claims 100000 x 100000 pixels (40 GB decoded) in a file of a few dozen bytes.
bomb = signature + chunk(b"IHDR", struct.pack(">IIBBBBB", 100000, 100000, 8, 6, 0, 0, 0))
open("files/bomb.png", "wb").write(bomb + chunk(b"IEND", b""))
# A valid header over image data that is not zlib.
header = chunk(b"IHDR", struct.pack(">IIBBBBB", 16, 16, 8, 6, 0, 0, 0))
open("files/corrupt.png", "wb").write(signature + header + chunk(b"IDAT", b"garbage" * 8) + chunk(b"IEND", b""))
# The JPEG's frame header rewritten to claim 60000 x 60000 pixels.
at = jpeg.index(b"\xff\xc0")
bomb = jpeg[: at + 5] + struct.pack(">HH", 60000, 60000) + jpeg[at + 9 :]
open("files/bomb.jpg", "wb").write(bomb)


# A progressive JPEG whose last scan is repeated: each scan is a pass over the whole image, so a
# small file could keep a decoder busy for a long time.
def segments_end(data, at):
    # The end of the entropy-coded data that starts at `at`: the next marker that is not a
    # stuffed zero or a restart marker.
    while True:
        at = data.index(b"\xff", at)
        if data[at + 1] != 0 and not 0xD0 <= data[at + 1] <= 0xD7:
            return at
        at += 2


progressive = open("files/progressive.jpg", "rb").read()
last_sos = progressive.rindex(b"\xff\xda")
length = struct.unpack(">H", progressive[last_sos + 2 : last_sos + 4])[0]
scan = progressive[last_sos : segments_end(progressive, last_sos + 2 + length)]
eoi = progressive.rindex(b"\xff\xd9")
open("files/many-scans.jpg", "wb").write(progressive[:eoi] + scan * 300 + progressive[eoi:])
PY

# A small hicolor theme under system/icons: PNGs at three sizes, a symbolic SVG, a broken PNG.
for size in 16 32 48; do
  png "${size}x${size}" '#00ff00' "system/icons/hicolor/${size}x${size}/apps/vindle-test-app.png"
done
svg system/icons/hicolor/scalable/status/vindle-test-status-symbolic.svg \
  'width="16" height="16"' '#0000ff'
mkdir -p system/icons/hicolor/22x22/devices
cp files/corrupt.png system/icons/hicolor/22x22/devices/vindle-test-broken.png
png 20x20 '#ff00ff' system/pixmaps/vindle-test-loose.png
svg user/icons/Adwaita/scalable/apps/vindle-test-user.svg 'width="16" height="16"' '#ffff00'
png 24x24 '#00ffff' home/.local/share/icons/breeze/24x24/actions/vindle-test-home.png
