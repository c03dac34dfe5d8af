#!/usr/bin/env bash
# Re-derives the embedded font files in resources/fonts/ from their packaged sources.
#
# Needs (not part of tools/setup.sh: the build uses the committed .ttf files, only this script needs them):
#   apt-get install fonts-jetbrains-mono fonts-dseg python3-fonttools python3-brotli
#   npm (the DM Sans and Oswald web-font packages are installed into a temporary folder)
#
# DM Sans and Oswald ship on npm as @fontsource web fonts (Latin subset, one file per weight); their
# WOFF2 files (versions pinned below) are unpacked to plain TrueType with fontTools. JetBrains Mono and DSEG14 Classic are
# copied from Debian's packages unchanged. Usage: tools/fonts/derive-fonts.sh [--check]
#   --check   derive into a temporary folder and compare with the committed files instead of writing
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
repo="$(cd "$here/../.." && pwd)"
dest="$repo/resources/fonts"
check=0
if [[ "${1:-}" == "--check" ]]; then check=1; fi

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
out="$dest"
if ((check)); then out="$work/out"; mkdir -p "$out"; fi

for p in fonts-jetbrains-mono fonts-dseg python3-fonttools python3-brotli; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    echo "missing Debian package: $p (apt-get install $p)" >&2
    exit 1
  fi
done

# Debian's fonts, copied as they are.
jb=/usr/share/fonts/truetype/jetbrains-mono
for w in Regular Medium Bold; do
  cp "$jb/JetBrainsMono-$w.ttf" "$out/JetBrainsMono-$w.ttf"
done
cp /usr/share/fonts/truetype/dseg/DSEG14Classic-Italic.ttf "$out/DSEG14Classic-Italic.ttf"

# The web fonts, unpacked from WOFF2 to TrueType.
(cd "$work" && npm install --silent --no-audit --no-fund --no-save @fontsource/dm-sans@5.3.0 @fontsource/oswald@5.3.0 >/dev/null)
fs="$work/node_modules/@fontsource"
unpack() # <woff2> <ttf>
{
  /usr/bin/python3 - "$1" "$2" <<'PY'
import sys
from fontTools.ttLib import TTFont
font = TTFont(sys.argv[1], recalcTimestamp=False)
font.flavor = None
font.save(sys.argv[2], reorderTables=True)
PY
}
unpack "$fs/dm-sans/files/dm-sans-latin-400-normal.woff2" "$out/DMSans-Regular.ttf"
unpack "$fs/dm-sans/files/dm-sans-latin-500-normal.woff2" "$out/DMSans-Medium.ttf"
unpack "$fs/dm-sans/files/dm-sans-latin-600-normal.woff2" "$out/DMSans-SemiBold.ttf"
unpack "$fs/dm-sans/files/dm-sans-latin-700-normal.woff2" "$out/DMSans-Bold.ttf"
unpack "$fs/oswald/files/oswald-latin-400-normal.woff2" "$out/Oswald-Regular.ttf"
unpack "$fs/oswald/files/oswald-latin-700-normal.woff2" "$out/Oswald-Bold.ttf"
# Licence texts (SIL OFL 1.1), each under its family's copyright line. The web-font packages carry the
# full text; the two Debian families get the same text under the copyright line their fonts declare.
cp "$fs/dm-sans/LICENSE" "$out/OFL-DMSans.txt"
cp "$fs/oswald/LICENSE" "$out/OFL-Oswald.txt"
ofl_body() { tail -n +2 "$fs/oswald/LICENSE"; }
{ echo "Copyright 2020 The JetBrains Mono Project Authors (https://github.com/JetBrains/JetBrainsMono)"; ofl_body; } \
  >"$out/OFL-JetBrainsMono.txt"
{ echo 'Copyright (c) 2017-2020, keshikan (http://www.keshikan.net), with Reserved Font Name "DSEG".'; ofl_body; } \
  >"$out/OFL-DSEG.txt"

echo "@fontsource/dm-sans $(node -p "require('$fs/dm-sans/package.json').version")," \
     "@fontsource/oswald $(node -p "require('$fs/oswald/package.json').version")"

if ((check)); then
  status=0
  for f in "$out"/*.ttf "$out"/OFL-*.txt; do
    if ! cmp -s "$f" "$dest/$(basename "$f")"; then
      echo "differs: $(basename "$f")"; status=1
    fi
  done
  exit $status
fi
ls -l "$dest"/*.ttf
