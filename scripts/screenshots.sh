#!/usr/bin/env bash
# screenshots.sh [BUILD_DIR]: takes the pictures of the dialog program in docs/.
#
# Builds `pelmarine` and `pelmarine-gui`, packs a few files with Japanese names
# into a sample archive whose stub is the dialog program, starts that archive
# without arguments (it opens itself) under a virtual X server, and types and
# clicks through a whole job as a person would:
#   docs/main-dialog.png      the main dialog with the sample's information text
#   docs/progress-dialog.png  the progress dialog at the end of the job
# Run by hand (not in CI); installs xdotool, imagemagick and openbox when missing.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

if [[ ${1:-} == --drive ]]; then
  # Second stage, inside xvfb-run: $2 the archive, $3 the destination folder.
  archive=$2
  out=$3
  export LC_ALL=C.UTF-8 QT_QPA_PLATFORM=xcb
  # A window manager draws the captions. Its title buttons are left out: it
  # would draw them for every window, also where the dialog asks for none.
  sed 's|<titleLayout>.*</titleLayout>|<titleLayout>NL</titleLayout>|' \
    /etc/xdg/openbox/rc.xml >"$out.rc.xml"
  openbox --config-file "$out.rc.xml" &
  wm=$!
  sleep 1
  "$archive" &
  pid=$!
  trap 'kill "$pid" "$wm" 2>/dev/null || true' EXIT

  window() { xdotool search --sync --onlyvisible --name "$1" | tail -n 1; }
  answer() {  # waits for a message box with caption $1 and text area, presses Enter
    local box
    box=$(window "$1")
    sleep 0.5
    xdotool windowfocus --sync "$box" key Return
    # Wait until that box is gone before looking for the next one.
    while xdotool search --onlyvisible --name "$1" | grep -qx "$box"; do sleep 0.2; done
  }

  main=$(window 'Version 1\.1$')
  sleep 1
  import -frame -window "$main" "$root/docs/main-dialog.png"

  # The information box has the focus; Tab leads to the destination box, then
  # over the browse button and the key source to the key box, then to Decode.
  xdotool windowfocus --sync "$main"
  xdotool key Tab ctrl+a
  xdotool type --delay 20 "$out"
  xdotool key Tab Tab Tab
  xdotool type --delay 20 "pelmarine"
  xdotool key Tab space

  answer '^Pelmarine自己復号$'  # the checksum question: Yes
  answer '^Pelmarine自己復号$'  # the result: OK
  progress=$(window '^Decodeの処理状況$')
  sleep 1
  import -frame -window "$progress" "$root/docs/progress-dialog.png"
  exit 0
fi

build=${1:-build-screens}
missing=()
command -v xdotool >/dev/null || missing+=(xdotool)
command -v import >/dev/null || missing+=(imagemagick)
command -v xvfb-run >/dev/null || missing+=(xvfb xauth)
command -v openbox >/dev/null || missing+=(openbox)
if ((${#missing[@]})); then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPEL_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j2 --target pelmarine pelmarine-gui

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/sample/資料" "$work/sample/写真"
printf '展開してくれてありがとう。\n資料と写真が入っています。\n' >"$work/sample/はじめにお読みください.txt"
printf '来週の打ち合わせ：月曜 10 時\n' >"$work/sample/資料/議事メモ.txt"
seq 1 2000 | sed 's/^/行 /' >"$work/sample/資料/計画書.txt"
head -c 30000 /dev/urandom >"$work/sample/写真/海辺.jpg"

"$build/src/cli/pelmarine" create --stub "$build/src/app/pelmarine-gui" --key pelmarine \
  --hint "いつもの合言葉（半角小文字）" -o "$work/サンプル.exe" "$work/sample"
chmod +x "$work/サンプル.exe"

mkdir -p docs
xvfb-run -a -s "-screen 0 1024x768x24" "$0" --drive "$work/サンプル.exe" "$work/出力先"
ls -l docs/main-dialog.png docs/progress-dialog.png
