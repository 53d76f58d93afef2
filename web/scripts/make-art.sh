#!/usr/bin/env bash
# Draws the front end's pictures (paper grain, linen, welcome plates, application marks)
# with ImageMagick. The results are committed; run again only to redraw them.
set -euo pipefail
cd "$(dirname "$0")/../images"
IM=/usr/bin/convert
mkdir -p marks

# Paper grain: dark specks of low opacity on transparency, so that it darkens a little
# under multiply (light paper) and under soft-light (dark paper) alike.
$IM -size 256x256 xc:gray50 -seed 7 +noise Gaussian -colorspace Gray -blur 0x0.5 \
  -fx 'max(0, u - 0.5) * 0.45' -negate \( +clone -negate \) -alpha off -compose CopyOpacity -composite \
  -fill black -colorize 100 -strip PNG32:matte.png

# Linen: streaks of thread across and down, around mid-grey (neutral under soft-light).
$IM -size 240x240 xc:gray50 -seed 11 +noise Gaussian -colorspace Gray -virtual-pixel tile -motion-blur 0x10+0 /tmp/zb-weft.png
$IM -size 240x240 xc:gray50 -seed 12 +noise Gaussian -colorspace Gray -virtual-pixel tile -motion-blur 0x10+90 /tmp/zb-warp.png
$IM /tmp/zb-weft.png /tmp/zb-warp.png -evaluate-sequence mean -auto-level -level -60%,160% -strip PNG24:linen.png
rm -f /tmp/zb-weft.png /tmp/zb-warp.png

# Welcome plates: a desk by day and by lamplight, a row of book spines across the middle.
plate() {
  local out=$1 background=$2 desk=$3 glow=$4; shift 4
  local colours=("$@") x=120 args=()
  for i in $(seq 0 30); do
    local c=${colours[$((i % ${#colours[@]}))]}
    local w=$((48 + (i * 37) % 40)) h=$((300 + (i * 53) % 160))
    args+=(-fill "$c" -draw "roundrectangle $x,$((720 - h)) $((x + w)),720 6,6")
    args+=(-fill '#00000022' -draw "rectangle $((x + 8)),$((740 - h)) $((x + w - 8)),$((752 - h))")
    x=$((x + w + 6))
    [ $x -gt 2200 ] && break
  done
  $IM -size 2400x900 "$background" -fill "$desk" -draw 'rectangle 0,720 2400,900' "${args[@]}" \
    -fill "$glow" -draw 'circle 1900,200 1900,440' -quality 82 "$out"
}
plate welcome-day.webp 'gradient:#efeeea-#d9d6cc' '#c9b48f' '#ffffff40' \
  '#34495c' '#6e2c27' '#4b5a3a' '#b9a888' '#7a5a2a' '#3a3733' '#5a3a52' '#2f5552'
plate welcome-night.webp 'radial-gradient:#3a3128-#15130f' '#2a2118' '#ffd6a01c' \
  '#2c3e4f' '#5c2622' '#3e4b30' '#9b8c70' '#664b23' '#312e2a' '#4b3044' '#284745'

# Application mark: a cloth-bound book with a foil band. Windows artwork is square, the
# macOS artwork sits on a rounded tile.
mark() {
  local size=$1 out=$2 tile=$3
  local s=$size
  local pad=$((s / 8)) r=$((s / 5))
  local args=(-size ${s}x${s} xc:none)
  if [ "$tile" = yes ]; then
    args+=(-fill '#efeeea' -draw "roundrectangle $((s/16)),$((s/16)) $((s - s/16 - 1)),$((s - s/16 - 1)) $r,$r")
    pad=$((s / 4))
  fi
  local l=$pad t=$((pad * 3 / 4)) rr=$((s - pad)) b=$((s - pad * 3 / 4))
  args+=(-fill '#6e2c27' -draw "roundrectangle $l,$t $rr,$b $((s/24 + 1)),$((s/24 + 1))")
  args+=(-fill '#5a231f' -draw "rectangle $l,$t $((l + (rr - l) / 6)),$b")
  args+=(-fill '#e9dcb8' -draw "rectangle $((l + (rr - l) / 3)),$((t + (b - t) * 2 / 7)) $((rr - (rr - l) / 8)),$((t + (b - t) * 3 / 7))")
  args+=(-fill '#e9dcb8' -draw "rectangle $((l + (rr - l) / 3)),$((t + (b - t) * 4 / 7)) $((rr - (rr - l) / 4)),$((t + (b - t) * 4 / 7 + s / 40 + 1))")
  $IM "${args[@]}" -strip PNG32:"$out"
}
mark 96 win-96.png no
mark 192 win-192.png no
mark 112 mac-112.png yes
mark 128 mac-128.png yes
mark 224 mac-224.png yes
mark 32 marks/win-32.png no
mark 48 marks/win-48.png no
mark 64 marks/win-64.png no
mark 64 marks/mac-64.png yes
