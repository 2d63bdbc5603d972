#!/usr/bin/env bash
# Takes the README's picture of the player's window: a disc image built here plays on the board
# stand-in under a virtual X display (Xvfb), with the diagnostic messages on, and the player saves
# its own window a few seconds into the play.
#   scripts/screenshot.sh BUILD_DIR [OUTPUT.png]
set -euo pipefail
build=$(cd "${1:?usage: screenshot.sh BUILD_DIR [OUTPUT.png]}" && pwd)
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
output=${2:-$root/docs/brivanel-window.png}
case "$output" in /*) ;; *) output=$PWD/$output ;; esac

work=$(mktemp -d)
trap 'rm -rf "$work"; rm -f "/dev/shm/brivanel-screenshot-$$"' EXIT
export XDG_CONFIG_HOME=$work/config XDG_DATA_HOME=$work/data XDG_RUNTIME_DIR=$work/run
export KESTRUNE_WINDOW=/brivanel-screenshot-$$
mkdir -p "$XDG_RUNTIME_DIR" "$work/title" && chmod 700 "$XDG_RUNTIME_DIR"

# The board's modules on the default C: drive, and a small CD-i title.
"$build/bin/cdiboard" --make-modules "$XDG_DATA_HOME/brivanel/drive_c/ONDRISE/OS9DRV" > /dev/null
printf 'Welcome to the title\r\n' > "$work/title/README.TXT"
"$build/bin/mkmpeg" -o "$work/title/INTRO.RTF" --seconds 2
"$build/bin/mkcdi" -o "$work/title.cd" --quiet "$work/title"
printf 'cdtoc\ncddir /\nsleep 60\n' > "$work/console.txt"

cd "$work"
xvfb-run -a -s "-screen 0 1024x768x24" \
  "$build/bin/brivanel" --image "$work/title.cd" --messages --script "$work/console.txt" --screenshot "$output"
echo "Saved $output"
