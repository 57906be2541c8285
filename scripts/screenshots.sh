#!/usr/bin/env bash
# screenshots.sh [BUILD_DIR]: takes the pictures of the dialog program in docs/.
#
# Builds `pelmarine` and `pelmarine-gui`, packs sample archives whose stub is
# the dialog program, starts them without arguments (each opens itself) under a
# virtual X server, and types through a job as a person would:
#   docs/main-dialog.png      the main dialog with the sample's information text
#   docs/progress-dialog.png  the progress dialog at the end of the job
#   docs/progress-large.png   the progress dialog while one large entry is worked
#   docs/failure.png          a failed job: the result box with the reason
# Run by hand (not in CI); installs xdotool, imagemagick and openbox when missing.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

if [[ ${1:-} == --drive ]]; then
  # Second stage, inside xvfb-run: $2 the work folder with the archives.
  work=$2
  export LC_ALL=C.UTF-8 QT_QPA_PLATFORM=xcb
  # A window manager draws the captions. Its title buttons are left out: it
  # would draw them for every window, also where the dialog asks for none.
  sed 's|<titleLayout>.*</titleLayout>|<titleLayout>NL</titleLayout>|' \
    /etc/xdg/openbox/rc.xml >"$work/rc.xml"
  openbox --config-file "$work/rc.xml" &
  wm=$!
  pid=""
  trap 'kill $pid "$wm" 2>/dev/null || true' EXIT
  sleep 1

  window() { xdotool search --sync --onlyvisible --name "$1" | tail -n 1; }
  answer() {  # waits for a message box with caption $1, presses Enter
    local box
    box=$(window "$1")
    sleep 0.5
    xdotool windowfocus --sync "$box" key Return
    # Wait until that box is gone before looking for the next one.
    while xdotool search --onlyvisible --name "$1" | grep -qx "$box"; do sleep 0.2; done
  }
  start() {  # starts archive $1 and waits for its main dialog, in $main
    "$1" &
    pid=$!
    main=$(window 'Version 1\.1$')
    sleep 1
  }
  fill() {  # types key $1 and folder $2, then presses Enter in the folder box
    # The key box has the focus; three steps back lead to the folder box.
    xdotool windowfocus --sync "$main"
    xdotool type --delay 20 "$1"
    xdotool key shift+Tab shift+Tab shift+Tab ctrl+a
    xdotool type --delay 20 "$2"
    xdotool key Return
  }
  finish() {  # closes the progress dialog with Space once the job is over
    local progress
    progress=$(window '^Decodeの処理状況$')
    xdotool windowfocus --sync "$progress" key space
    wait "$pid" || true
    pid=""
  }

  # 1. A whole job.
  start "$work/サンプル.exe"
  import -frame -window "$main" "$root/docs/main-dialog.png"
  fill pelmarine "$work/出力先"
  answer '^Pelmarine自己復号$'  # the checksum question: Yes
  answer '^Pelmarine自己復号$'  # the result: OK
  progress=$(window '^Decodeの処理状況$')
  sleep 1
  import -frame -window "$progress" "$root/docs/progress-dialog.png"
  finish

  # 2. One large entry: the list's last line moves while it is worked.
  start "$work/大きなファイル.exe"
  fill pelmarine "$work/出力先2"
  progress=$(window '^Decodeの処理状況$')
  sleep 2.5
  import -frame -window "$progress" "$root/docs/progress-large.png"
  answer '^Pelmarine自己復号$'  # the checksum question: Yes
  answer '^Pelmarine自己復号$'  # the result: OK
  finish

  # 3. A destination below a plain file cannot be made: the job fails.
  start "$work/サンプル.exe"
  fill pelmarine "$work/ファイル/出力先"
  window '^Pelmarine自己復号$' >/dev/null
  sleep 1
  import -window root "$root/docs/failure.png"
  answer '^Pelmarine自己復号$'  # the result: OK
  finish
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

launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPEL_BUILD_TESTS=OFF "${launcher[@]}" >/dev/null
cmake --build "$build" -j2 --target pelmarine pelmarine-gui

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/sample/資料" "$work/sample/写真" "$work/large"
printf '展開してくれてありがとう。\n資料と写真が入っています。\n' >"$work/sample/はじめにお読みください.txt"
printf '来週の打ち合わせ：月曜 10 時\n' >"$work/sample/資料/議事メモ.txt"
seq 1 2000 | sed 's/^/行 /' >"$work/sample/資料/計画書.txt"
head -c 30000 /dev/urandom >"$work/sample/写真/海辺.jpg"
printf 'small\n' >"$work/large/readme.txt"
head -c 1200M /dev/zero >"$work/large/data.bin"
: >"$work/ファイル"

gui="$build/src/app/pelmarine-gui"
"$build/src/cli/pelmarine" create --stub "$gui" --key pelmarine \
  --hint "いつもの合言葉（半角小文字）" -o "$work/サンプル.exe" "$work/sample"
"$build/src/cli/pelmarine" create --stub "$gui" --key pelmarine --method stored \
  -o "$work/大きなファイル.exe" "$work/large"
rm "$work/large/data.bin"
chmod +x "$work/サンプル.exe" "$work/大きなファイル.exe"

mkdir -p docs
xvfb-run -a -s "-screen 0 1024x768x24" "$0" --drive "$work"
ls -l docs/main-dialog.png docs/progress-dialog.png docs/progress-large.png docs/failure.png
