#!/usr/bin/env bash
# The product's main job on this machine: a CD-i title plays on the board stand-in.
#
# Makes a demo title (a data file, a real-time MPEG file and a CD audio file with a short tune),
# builds its disc image with mkcdi, writes a stand-in modules folder, and plays the image with the
# player: the board stand-in boots from the modules, plays the title, and then runs a few console
# commands on the disc and on its disk h0, among them a play of the tune, which the PC's sound
# system plays (set SDL_AUDIODRIVER=dummy to keep it quiet). With a display the player shows all
# of it in its window; without one every line the terminal shows goes to standard output.
#
#   demo.sh BUILD_DIR     the programs of a build tree (BUILD_DIR/bin)
#   demo.sh               the installed programs (/usr/share/brivanel/demo.sh of the package)
set -euo pipefail
if [ $# -ge 1 ]; then
  bin="$1/bin"
else
  brivanel=$(command -v brivanel) || { echo "demo.sh: brivanel is not installed; give the build folder: demo.sh BUILD_DIR" >&2; exit 2; }
  bin=$(dirname "$brivanel")
fi
demo=${BRIVANEL_DEMO_DIR:-${XDG_DATA_HOME:-$HOME/.local/share}/brivanel/demo}

echo "Demo folder: $demo"
rm -rf "$demo/title" "$demo/modules"
mkdir -p "$demo/title" "$demo/h0"
cat > "$demo/title/README.TXT" <<'TEXT'
This is the Brivanel demo title: a data file, a real-time MPEG file and a CD audio track.
TEXT
"$bin/mkmpeg" -o "$demo/title/INTRO.RTF" --seconds 4
# Four seconds of CD audio (44.1 kHz, 16-bit stereo): a generated tune.
"$bin/mktune" -o "$demo/title/MUSIC.DA" --seconds 4
"$bin/mkcdi" -o "$demo/title.cd" --audio MUSIC.DA --list "$demo/title" > "$demo/layout.txt"
cat "$demo/layout.txt"
# Where the tune lies on the disc: its first block and its number of blocks.
read -r music_first music_blocks < <(awk '$4 == "/MUSIC.DA" { print $1, $2 }' "$demo/layout.txt")
"$bin/cdiboard" --make-modules "$demo/modules"

cat > "$demo/script.txt" <<SCRIPT
cdtoc
cddir /
cdaudio $music_first $((music_first + music_blocks))
cdcopy /cd/README.TXT /h0/readme.txt
dir -e /h0
list /h0/readme.txt
SCRIPT

# With a display the player opens its window (its terminal shows the same lines); without one, or
# with BRIVANEL_HEADLESS=1, it runs headless and the lines go to standard output.
window=()
if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ] || [ "${BRIVANEL_HEADLESS:-0}" = 1 ]; then
  window=(--headless)
  echo "No display: the player runs without its window"
fi
exec "$bin/brivanel" "${window[@]}" --messages --image "$demo/title.cd" --modules "$demo/modules" --h0 "$demo/h0" \
  --script "$demo/script.txt"
