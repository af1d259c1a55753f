#!/usr/bin/env bash
# Draws the pictures of the main window into src/ui/pictures/.
# Uses ImageMagick `convert` only; no randomness and no time stamps, so running it
# again gives the same files.
#
#   banner.jpg  1920 x 132  abstract burst of red and purple light (window top)
#   logo.gif    2090 x 841  emblem + "Orvelle" wordmark on white, white transparent
#   icon.png      32 x 32   the emblem alone (window icon, start button picture)
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
out="${1:-$here/../src/ui/pictures}"
mkdir -p "$out"

command -v convert >/dev/null || { echo "ImageMagick 'convert' is required" >&2; exit 1; }

# Common settings: no metadata, no date chunks, no dither noise.
strip=(-strip -define png:exclude-chunks=date,time)

# ---------------------------------------------------------------------------
# banner.jpg
# The window shows the banner squeezed to 408 x 91, so the picture is computed in
# those display units (qx, qy) and stretched to the file size: the glows look round
# on screen.  It is computed at half size and enlarged (-fx is slow; the picture is
# smooth anyway).  qda/qga/qca/qray: red burst with a hot core and rays; qgb, qgc: purple
# haze.  (Names start with q: single letters like r, a, v are fx built-ins.)
# ---------------------------------------------------------------------------
common='qx=i*408/w; qy=j*91/h;
qda=hypot(qx-296,(qy-47)*1.5); qga=exp(-pow(qda/62,2)); qca=exp(-pow(qda/13,2));
qang=atan2(qy-47,qx-296);
qray=pow(abs(cos(qang*6+0.4)),18)*exp(-qda/110)*(0.6+0.4*cos(qang*5+1.3));
qdb=hypot((qx-140)/1.4,(qy-60)*1.3); qgb=exp(-pow(qdb/70,2));
qdc=hypot(qx-395,(qy-12)*1.4); qgc=exp(-pow(qdc/55,2));
qshade=0.7+0.3*j/h;'
convert -size 960x66 xc:black \
    -channel R -fx "$common (0.07+0.80*qga+0.30*qgb+0.22*qgc+0.65*qray+0.45*qca)*qshade" \
    -channel G -fx "$common (0.01+0.07*qga+0.02*qgb+0.01*qgc+0.14*qray+0.45*qca)*qshade" \
    -channel B -fx "$common (0.08+0.25*qga+0.55*qgb+0.45*qgc+0.38*qray+0.35*qca)*qshade" \
    +channel -filter Mitchell -resize 1920x132\! \
    "${strip[@]}" -sampling-factor 2x2 -interlace none -quality 80 \
    "$out/banner.jpg"

# ---------------------------------------------------------------------------
# Emblem: a purple rounded square holding a red ring (the "O") and a yellow spark.
# Drawn without anti-aliasing so the flat colours stay few and exact; Qt smooths
# the edges when it scales the pictures down.
# emblem <size> <file> draws it on a white background.
# ---------------------------------------------------------------------------
emblem() {
    local k=$1 f=$2
    convert -size "${k}x${k}" xc:white +antialias \
        -fill '#5b1f8c' -draw "roundrectangle 0,0 $((k-1)),$((k-1)) $((k*18/100)),$((k*18/100))" \
        -fill '#7e35b8' -draw "roundrectangle $((k*6/100)),$((k*6/100)) $((k*94/100-1)),$((k*94/100-1)) $((k*14/100)),$((k*14/100))" \
        -fill '#e0283c' -draw "circle $((k/2)),$((k/2)) $((k/2)),$((k*16/100))" \
        -fill '#7e35b8' -draw "circle $((k/2)),$((k/2)) $((k/2)),$((k*30/100))" \
        -fill '#ffdb4a' -draw "polygon $((k/2)),$((k*33/100)) $((k*54/100)),$((k*46/100)) $((k*67/100)),$((k/2)) $((k*54/100)),$((k*54/100)) $((k/2)),$((k*67/100)) $((k*46/100)),$((k*54/100)) $((k*33/100)),$((k/2)) $((k*46/100)),$((k*46/100))" \
        "${strip[@]}" "$f"
}

# ---------------------------------------------------------------------------
# logo.gif: emblem on the left, wordmark on the right, on white; white becomes the
# transparent colour.  The letters are light with a dark outline so they read on
# the dark banner.
# ---------------------------------------------------------------------------
font=DejaVu-Sans-Bold
if ! convert -list font | grep -q "Font: $font\$"; then
    font=DejaVu-Sans
fi
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
emblem 700 "$tmp/emblem.png"
convert -size 2090x841 xc:white +antialias \
    "$tmp/emblem.png" -geometry +40+70 -composite \
    -font "$font" -pointsize 310 -gravity West \
    -stroke '#3a0d52' -strokewidth 36 -fill '#3a0d52' -annotate +790+0 'Orvelle' \
    -stroke none -fill '#ffe6ef' -annotate +790+0 'Orvelle' \
    -gravity NorthWest -fill '#e0283c' -draw 'rectangle 800,640 2040,672' \
    +dither -colors 16 -transparent white "${strip[@]}" "$out/logo.gif"

# ---------------------------------------------------------------------------
# icon.png: the emblem at 32 x 32, 256-colour palette, corners transparent.
# ---------------------------------------------------------------------------
emblem 256 "$tmp/emblem256.png"
convert "$tmp/emblem256.png" -transparent white -filter Box -resize 32x32 \
    +dither -colors 255 "${strip[@]}" "PNG8:$out/icon.png"

ls -l "$out"
