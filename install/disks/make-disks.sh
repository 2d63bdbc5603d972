#!/usr/bin/env bash
# Writes the product's distribution disks: DISK1, DISK2, ... under OUT_DIR, each holding at most
# --disk-size bytes of files (default 1,457,664, a 1.44 MB floppy). DISK1 carries the setup
# program (install and the library it needs), its script INSTALL.INF, INSTALL.TXT and INSTALL.BMP;
# then come the product's files, compressed in SZDD form by mkszdd, in the order of the script,
# each on the first disk with room left, as many disks as they need. Programs and libraries go
# without their debugging information, which nobody installing needs.
#
#   make-disks.sh BUILD_DIR OUT_DIR [--disk-size BYTES]
#
# Programs that are not built yet are left out with a note, so the disks can be made at any time.
# A file that is larger than a disk even compressed is an error that names it and its size; the
# disks are then not written at all.
set -euo pipefail

usage() {
  echo "usage: make-disks.sh BUILD_DIR OUT_DIR [--disk-size BYTES]" >&2
  exit 2
}

[ $# -ge 2 ] || usage
build=$(cd "$1" && pwd)
out=$2
shift 2
capacity=1457664
while [ $# -gt 0 ]; do
  case $1 in
    --disk-size)
      [ $# -ge 2 ] || usage
      capacity=$2
      shift 2
      ;;
    *) usage ;;
  esac
done
[[ $capacity =~ ^[0-9]+$ ]] && [ "$capacity" -gt 0 ] || { echo "make-disks: --disk-size '$capacity' is not a size in bytes" >&2; exit 2; }

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
mkszdd=$build/bin/mkszdd
for tool in "$mkszdd" "$build/bin/install"; do
  [ -x "$tool" ] || { echo "make-disks: $tool is missing; build the project first" >&2; exit 1; }
done

staging=$(mktemp -d)
trap 'rm -rf "$staging"' EXIT

# fail MESSAGE: reports an error and leaves no disks behind.
fail() {
  echo "make-disks: error: $*" >&2
  rm -rf "$out"
  exit 1
}

# Hook for the stand-in modules folder: fills DIR and succeeds when there is one. A modules
# folder named by KESTRUNE_MODULES_DIR is taken as it is; otherwise the board stand-in writes one
# when it knows "--make-modules".
stand_in_modules() {
  local dir=$1
  if [ -n "${KESTRUNE_MODULES_DIR:-}" ]; then
    [ -d "$KESTRUNE_MODULES_DIR" ] || { echo "make-disks: KESTRUNE_MODULES_DIR $KESTRUNE_MODULES_DIR is no folder" >&2; return 1; }
    cp -p "$KESTRUNE_MODULES_DIR"/* "$dir"/
    return 0
  fi
  if [ -x "$build/bin/cdiboard" ] && timeout 60 "$build/bin/cdiboard" --make-modules "$dir" >/dev/null 2>&1; then
    [ -n "$(ls -A "$dir")" ] && return 0
  fi
  return 1
}

size_of() { stat -c %s "$1"; }

# The bytes of all files on a disk.
disk_bytes() { find "$1" -type f -printf '%s\n' | awk '{ total += $1 } END { print total + 0 }'; }

# Copies a program without its debugging information, which nobody installing needs.
stripped_copy() {
  if command -v strip >/dev/null && strip --strip-unneeded -o "$2" "$1" 2>/dev/null; then
    chmod --reference="$1" "$2"
  else
    cp -p "$1" "$2"
  fi
}

rm -rf "$out"
mkdir -p "$out/DISK1"
disk=1
# Room kept on DISK1 for the script, which is written last.
used=8192

stripped_copy "$build/bin/install" "$out/DISK1/install"
stripped_copy "$build/lib/libkplatform.so" "$out/DISK1/libkplatform.so"
cp "$here/INSTALL.TXT" "$here/INSTALL.BMP" "$out/DISK1/"
for file in "$out"/DISK1/*; do used=$((used + $(size_of "$file"))); done
[ "$used" -le "$capacity" ] ||
  fail "the setup program's own files on DISK1 (install, libkplatform.so, INSTALL.TXT, INSTALL.BMP and 8192 bytes kept for INSTALL.INF) take $used bytes, more than a disk of $capacity bytes"

# place FILE SUBFOLDER DESTINATION SECTION: compresses FILE (a program or library stripped first)
# onto the current disk, or the next one when it does not fit, and adds its step to SECTION's
# list.
program_steps=()
module_steps=()
place() {
  local file=$1 subfolder=$2 destination=$3 section=$4
  local packed name
  name=$(basename "$file")
  packed=$("$mkszdd" --name "$name")
  mkdir -p "$staging/packed" "$staging/stripped"
  local input=$file
  if [ "$(head -c 4 "$file" | od -An -tx1 | tr -d ' ')" = 7f454c46 ]; then
    input=$staging/stripped/$name
    stripped_copy "$file" "$input"
  fi
  "$mkszdd" "$input" "$staging/packed/$packed"
  local size
  size=$(size_of "$staging/packed/$packed")
  [ "$size" -le "$capacity" ] ||
    fail "$file ($(size_of "$input") bytes) compresses to $size bytes, more than a disk of $capacity bytes holds"
  if [ $((used + size)) -gt "$capacity" ]; then
    disk=$((disk + 1))
    used=0
  fi
  mkdir -p "$out/DISK$disk/$subfolder"
  mv "$staging/packed/$packed" "$out/DISK$disk/$subfolder/$packed"
  used=$((used + size))
  local source="%I"
  [ "$disk" -eq 1 ] || source="%I\\..\\DISK$disk"
  [ -z "$subfolder" ] || source="$source\\$subfolder"
  local step="COPYEXPAND,$source\\$packed,$destination,$(size_of "$input"),$disk"
  if [ "$section" = program ]; then program_steps+=("$step"); else module_steps+=("$step"); fi
}

have_player=0
for file in bin/brivanel bin/cdiboard lib/libkestrune.so lib/libkplatform.so; do
  if [ -f "$build/$file" ]; then
    place "$build/$file" "" "%O\\$(basename "$file")" program
    [ "$file" != bin/brivanel ] || have_player=1
  else
    echo "make-disks: $file is not built yet; the disks leave it out" >&2
  fi
done

mkdir -p "$staging/modules"
if stand_in_modules "$staging/modules"; then
  for file in "$staging"/modules/*; do
    [ -f "$file" ] && place "$file" OS9DRV "%O\\OS9DRV\\$(basename "$file")" modules
  done
else
  echo "make-disks: no stand-in modules folder yet; the disks leave the Modules option out" >&2
fi

{
  printf '[Main Section]\r\n'
  printf 'WindowTitle=Brivanel Setup\r\n'
  printf 'HeaderText=Brivanel for CD-i\r\n'
  printf 'HeaderFontSize=50\r\n'
  printf 'FooterText=Brivanel, Kestrune and the CD-i board stand-in\r\n'
  printf 'FooterFontSize=20\r\n'
  printf 'DirectoryPrompt=C:\\ONDRISE\r\n'
  printf 'MessageBoxTitle=Brivanel Setup\r\n'
  for n in $(seq 1 "$disk"); do printf 'DiskPrompt%d=Brivanel Disk %d\r\n' "$n" "$n"; done
  printf 'Section1=Program Files\r\n'
  [ ${#module_steps[@]} -eq 0 ] || printf 'Section2=Modules\r\n'
  printf 'ReadBoxTitle=Brivanel\r\n'
  printf 'RebootPrompt=0\r\n'
  printf '\r\n[Program Files]\r\n'
  printf 'Description=Brivanel, Kestrune and the board stand-in\r\n'
  printf 'Directory1=%%O\r\n'
  n=1
  for step in "${program_steps[@]}"; do printf 'File%d=%s\r\n' "$n" "$step"; n=$((n + 1)); done
  printf 'Ini1=BRIVANEL.INI,Options,BrivanelPath,%%O\r\n'
  printf 'AddGroup=Brivanel\r\n'
  if [ "$have_player" -eq 1 ]; then printf 'AddItem1=%%O\\brivanel,Brivanel,,,,,%%O\r\n'; fi
  if [ ${#module_steps[@]} -gt 0 ]; then
    printf '\r\n[Modules]\r\n'
    printf 'Description=Stand-in modules for the board stand-in\r\n'
    printf 'IsOptional=1\r\n'
    printf 'Directory1=%%O\\OS9DRV\r\n'
    n=1
    for step in "${module_steps[@]}"; do printf 'File%d=%s\r\n' "$n" "$step"; n=$((n + 1)); done
  fi
} >"$out/DISK1/INSTALL.INF"

for n in $(seq 1 "$disk"); do
  bytes=$(disk_bytes "$out/DISK$n")
  [ "$bytes" -le "$capacity" ] || fail "DISK$n would hold $bytes bytes, more than a disk of $capacity bytes"
done
echo "make-disks: wrote $disk disk(s) to $out"
for n in $(seq 1 "$disk"); do
  echo "  DISK$n: $(disk_bytes "$out/DISK$n") bytes"
done
