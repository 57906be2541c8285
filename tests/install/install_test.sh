#!/usr/bin/env bash
# install_test.sh BUILD_DIR SOURCE_DIR: installs the build into a temporary
# DESTDIR and checks what a user and a packager get: the layout and the modes,
# the manual pages (rendered without a groff warning, and naming every
# subcommand and option the programs offer), the bash completion, the desktop
# entry and the AppStream metainfo, and the Debian package (its Depends, its
# contents, and lintian where it is installed).
set -euo pipefail
build=$(cd "$1" && pwd)
source=$(cd "$2" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}
started=$SECONDS
checked=0
# Says that the checks since the last call held, when they did.
pass() {
  ((failures == checked)) && echo "ok: $* ($((SECONDS - started)) s)"
  checked=$failures
}

cache() { sed -n "s/^$1:[A-Z]*=//p" "$build/CMakeCache.txt"; }
prefix=$(cache CMAKE_INSTALL_PREFIX)
have_gui=0
[ -x "$build/src/app/pelmarine-gui" ] && have_gui=1

# ---- Install into a temporary DESTDIR --------------------------------------
root=$work/root
DESTDIR=$root cmake --install "$build" >"$work/install.log"
p=$root$prefix

expected=(
  "755 bin/pelmarine"
  "644 share/man/man1/pelmarine.1.gz"
  "644 share/bash-completion/completions/pelmarine"
  "644 share/doc/pelmarine/copyright"
  "644 share/doc/pelmarine/changelog.gz"
)
if ((have_gui)); then
  expected+=(
    "755 bin/pelmarine-gui"
    "644 share/man/man1/pelmarine-gui.1.gz"
    "644 share/applications/org.pelmarine.pelmarine.desktop"
    "644 share/metainfo/org.pelmarine.pelmarine.metainfo.xml"
    "644 share/icons/hicolor/scalable/apps/pelmarine.svg"
  )
fi
for line in "${expected[@]}"; do
  mode=${line%% *}
  file=${line#* }
  if [ ! -f "$p/$file" ]; then
    fail "not installed: $prefix/$file"
  elif [ "$(stat -c %a "$p/$file")" != "$mode" ]; then
    fail "$prefix/$file has mode $(stat -c %a "$p/$file"), expected $mode"
  fi
done
# Nothing else is executable, no folder is writable by others.
while IFS= read -r f; do
  case $f in
    "$p"/bin/*) ;;
    *) fail "executable outside bin/: ${f#"$root"}" ;;
  esac
done < <(find "$root" -type f -perm /111)
while IFS= read -r d; do fail "folder not 755: ${d#"$root"}"; done \
  < <(find "$root" -type d ! -perm 755)
pass "layout and modes under DESTDIR$prefix"

[ "$("$p/bin/pelmarine" --version)" = "pelmarine $(cache CMAKE_PROJECT_VERSION)" ] ||
  fail "pelmarine --version does not say the project's version"

# ---- Manual pages ----------------------------------------------------------
pages=(pelmarine)
((have_gui)) && pages+=(pelmarine-gui)
for page in "${pages[@]}"; do
  gz=$p/share/man/man1/$page.1.gz
  [ -f "$gz" ] || continue
  warnings=$(zcat "$gz" | LC_ALL=C.UTF-8 groff -man -ww -z 2>&1 || true)
  if [ -n "$warnings" ]; then
    fail "groff warnings in $page(1):"
    echo "$warnings"
  else
    pass "$page(1) renders without warnings"
  fi
done

# Every subcommand and option of `pelmarine` is in the manual page and the
# completion. The names are read from the programs' own --help texts.
man_source=$(zcat "$p/share/man/man1/pelmarine.1.gz")
completion=$(cat "$p/share/bash-completion/completions/pelmarine")
subcommands_of() { "$p/bin/pelmarine" "$@" --help | sed -n '/^Subcommands:/,$s/^  \([a-z][a-z-]*\) .*/\1/p'; }
options_of() {
  "$p/bin/pelmarine" "$@" --help | grep -oE '^  (-[a-zA-Z],)?--[a-z][a-z0-9-]*' |
    tr ',' '\n' | sed 's/^ *//'
}
check_command() {
  local path=("$@") opt sub
  if ((${#path[@]})); then
    grep -qF ".SS \"${path[*]}" <<<"$man_source" || fail "pelmarine(1) has no section for '${path[*]}'"
    grep -qw -- "${path[-1]}" <<<"$completion" || fail "the completion does not offer '${path[*]}'"
  fi
  for opt in $(options_of "${path[@]}"); do
    grep -qF -- "${opt//-/\\-}" <<<"$man_source" ||
      fail "pelmarine(1) does not document ${path[*]} $opt"
    [ "$opt" = -h ] || grep -qE -- "(^|[ \"'])$opt([ \"']|$)" <<<"$completion" ||
      fail "the completion does not offer ${path[*]} $opt"
  done
  for sub in $(subcommands_of "${path[@]}"); do check_command "${path[@]}" "$sub"; done
}
before=$failures
check_command
((failures == before)) && pass "pelmarine(1) and the completion name every subcommand and option"

# The completion offers subcommands and the options of the one being typed.
if [ -f /usr/share/bash-completion/bash_completion ]; then
  reply=$(bash -c '
    source /usr/share/bash-completion/bash_completion
    source "$1"
    COMP_WORDS=(pelmarine decode --no); COMP_CWORD=2; COMP_LINE="pelmarine decode --no"
    COMP_POINT=${#COMP_LINE}; _pelmarine; echo "${COMPREPLY[*]}"
    COMP_WORDS=(pelmarine ""); COMP_CWORD=1; COMP_LINE="pelmarine "; COMP_POINT=10
    COMPREPLY=(); _pelmarine; echo "${COMPREPLY[*]}"
  ' _ "$p/share/bash-completion/completions/pelmarine")
  sorted() { tr ' ' '\n' | sort | tr '\n' ' '; }
  got=$(head -1 <<<"$reply" | sorted)/$(tail -1 <<<"$reply" | sorted)
  want=$(echo --no-overwrite --no-crc | sorted)/$(echo $(subcommands_of) --help --version | sorted)
  [ "$got" = "$want" ] || fail "completion replies [$got], expected [$want]"
  pass "bash completion"
else
  echo "skip: bash-completion is not installed; the completion was not run"
fi

# ---- Desktop entry and AppStream metainfo ----------------------------------
if ((have_gui)); then
  desktop-file-validate "$p/share/applications/org.pelmarine.pelmarine.desktop" ||
    fail "desktop-file-validate"
  grep -q '^MimeType=.*application/x-ms-dos-executable;' \
    "$p/share/applications/org.pelmarine.pelmarine.desktop" ||
    fail "the desktop entry does not offer to open Windows executables"
  appstreamcli validate --no-net --pedantic \
    "$p/share/metainfo/org.pelmarine.pelmarine.metainfo.xml" >"$work/appstream.log" 2>&1 ||
    { fail "appstreamcli validate"; cat "$work/appstream.log"; }
  pass "desktop entry and metainfo validate"
  [ "$(QT_QPA_PLATFORM=offscreen "$p/bin/pelmarine-gui" one two 2>/dev/null; echo $?)" = 64 ] ||
    fail "the installed pelmarine-gui does not start"
fi

# ---- The library: headers, SONAME, exports, CMake package, pkg-config ------
libdir=$(cache CMAKE_INSTALL_LIBDIR)
if [ -d "$build/src/lib" ]; then
  lib=$p/$libdir/libpelmarine.so.0
  for f in "$libdir/libpelmarine.so" "$libdir/libpelmarine.so.0" "include/pelmarine/pelmarine.h" \
    "$libdir/cmake/Pelmarine/PelmarineConfig.cmake" "$libdir/pkgconfig/pelmarine.pc"; do
    [ -e "$p/$f" ] || fail "not installed: $prefix/$f"
  done
  # Only the public headers are installed.
  extra=$(find "$p/include" -type f ! -path "$p/include/pelmarine/*" 2>&1 || true)
  [ -z "$extra" ] || fail "headers outside include/pelmarine/: $extra"
  [ "$(readlink "$p/$libdir/libpelmarine.so")" = libpelmarine.so.0 ] ||
    fail "libpelmarine.so does not link to libpelmarine.so.0"
  soname=$(readelf -d "$lib" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
  [ "$soname" = libpelmarine.so.0 ] || fail "SONAME is '$soname'"
  # Every exported symbol belongs to the public interface: namespace
  # pelmarine, and the type information of its classes.
  # (Unique objects, type u, are the static data of standard-library inline
  # templates; the dynamic linker must see them to keep one copy.)
  leaked=$(nm -D --defined-only "$lib" | awk '$2 != "u" {print $3}' | c++filt |
    grep -vE '^(pelmarine::|typeinfo (name )?for pelmarine::|vtable for pelmarine::)' || true)
  if [ -n "$leaked" ]; then
    fail "symbols exported beyond the public interface:"
    head -20 <<<"$leaked"
  fi
  pass "library files, SONAME $soname, $(nm -D --defined-only "$lib" | wc -l) exported symbols"

  # A sample archive made by the command-line tool, with a Japanese name and
  # a folder, its list withheld until the key is given.
  mkdir -p "$work/input/docs"
  printf 'hello\n' >"$work/input/hello.txt"
  printf 'minutes\n' >"$work/input/docs/議事メモ.txt"
  "$build/src/cli/pelmarine" create -o "$work/sample.pel" --key 'open sesame' --encipher-list \
    "$work/input/hello.txt" "$work/input/docs" >/dev/null 2>&1 || fail "pelmarine create"
  want=$'hello.txt\n議事メモ.txt'

  # examples/consumer, a stand-alone CMake project, against the installed files.
  if cmake -S "$source/examples/consumer" -B "$work/consumer" -DCMAKE_PREFIX_PATH="$p" \
    -DCMAKE_BUILD_TYPE=Release >"$work/consumer.log" 2>&1 &&
    cmake --build "$work/consumer" >>"$work/consumer.log" 2>&1; then
    got=$("$work/consumer/list-entries" "$work/sample.pel" 'open sesame' 2>&1) || true
    [ "$got" = "$want" ] || fail "list-entries printed [$got], expected [$want]"
    grep -q "libpelmarine.so.0 => $p/" <<<"$(ldd "$work/consumer/list-entries")" ||
      fail "list-entries does not use the installed library"
    wrong=$("$work/consumer/list-entries" "$work/sample.pel" 'wrong' 2>&1) &&
      fail "list-entries accepted a wrong key"
    [ "$wrong" = "list-entries: wrong key" ] || fail "wrong key message: [$wrong]"
    pass "examples/consumer builds with find_package(Pelmarine) and lists the sample"
  else
    fail "examples/consumer does not build against the installed package"
    cat "$work/consumer.log"
  fi

  # The same program through pkg-config.
  if PKG_CONFIG_PATH=$p/$libdir/pkgconfig c++ -std=c++17 -o "$work/list-pc" \
    "$source/examples/consumer/list_entries.cpp" \
    $(PKG_CONFIG_PATH=$p/$libdir/pkgconfig pkg-config --cflags --libs pelmarine) 2>"$work/pc.log"; then
    got=$(LD_LIBRARY_PATH=$p/$libdir "$work/list-pc" "$work/sample.pel" 'open sesame' 2>&1) || true
    [ "$got" = "$want" ] || fail "built with pkg-config, list-entries printed [$got]"
    pass "pelmarine.pc"
  else
    fail "list-entries does not build with pkg-config --cflags --libs pelmarine"
    cat "$work/pc.log"
  fi
fi

# ---- Debian package --------------------------------------------------------
if [ "$prefix" != /usr ]; then
  echo "skip: the build is configured for $prefix; the package is checked in a /usr build"
else
  cpack -G DEB -B "$work/deb" --config "$build/CPackConfig.cmake" >"$work/cpack.log" 2>&1 ||
    { fail "cpack -G DEB"; cat "$work/cpack.log"; }
  version=$(cache CMAKE_PROJECT_VERSION)
  deb=$work/deb/pelmarine_${version}_amd64.deb
  ls "$work/deb"/*.deb | sed 's|.*/|made |'
  if [ -f "$deb" ]; then
    depends=$(dpkg-deb -f "$deb" Depends)
    echo "Depends: $depends"
    names=" $(sed 's/ ([^)]*)//g; s/,//g' <<<"$depends") "
    needs=(libc6 libstdc++6 zlib1g)
    ((have_gui)) && needs+=(libqt6core6 libqt6widgets6 qt6-qpa-plugins qt6-translations-l10n)
    for need in "${needs[@]}"; do
      [[ $names == *" $need "* ]] || fail "Depends lacks $need"
    done
    dpkg-deb -x "$deb" "$work/unpacked"
    for exe in "$work"/unpacked/usr/bin/*; do
      sections=$(readelf -S "$exe")
      grep -q '\.symtab' <<<"$sections" && fail "$(basename "$exe") is not stripped"
      grep -q '\.debug_' <<<"$sections" && fail "$(basename "$exe") keeps debugging data"
    done
    dpkg-deb -c "$deb" | awk '$2 != "root/root" { print "owner " $2 ": " $6 }' | grep . &&
      fail "files not owned by root"
    changelog=$(zcat "$work/unpacked/usr/share/doc/pelmarine/changelog.gz")
    [[ $changelog == "pelmarine ($version) "* ]] || fail "the changelog does not start with $version"
    pass "package $(basename "$deb")"
    if [ -d "$build/src/lib" ]; then
      libdeb=$work/deb/libpelmarine0_${version}_amd64.deb
      devdeb=$work/deb/libpelmarine-dev_${version}_amd64.deb
      for f in "$libdeb" "$devdeb"; do [ -f "$f" ] || fail "cpack made no $(basename "$f")"; done
      if [ -f "$libdeb" ] && [ -f "$devdeb" ]; then
        echo "libpelmarine0 Depends: $(dpkg-deb -f "$libdeb" Depends)"
        echo "libpelmarine-dev Depends: $(dpkg-deb -f "$devdeb" Depends)"
        libfiles=$(dpkg-deb -c "$libdeb")
        devfiles=$(dpkg-deb -c "$devdeb")
        grep -q "/libpelmarine.so.0 -> libpelmarine.so.$version$" <<<"$libfiles" ||
          fail "libpelmarine0 lacks the library"
        grep -q "/libpelmarine.so " <<<"$libfiles" && fail "libpelmarine0 holds the -dev link"
        grep -q "/libpelmarine.so -> libpelmarine.so.0$" <<<"$devfiles" ||
          fail "libpelmarine-dev lacks the link"
        grep -q "include/pelmarine/pelmarine.h$" <<<"$devfiles" ||
          fail "libpelmarine-dev lacks the header"
        [ "$(dpkg-deb -I "$libdeb" shlibs)" = "libpelmarine 0 libpelmarine0 (>= $version)" ] ||
          fail "libpelmarine0 has no shlibs file"
        [ "$(dpkg-deb -I "$libdeb" triggers)" = "activate-noawait ldconfig" ] ||
          fail "libpelmarine0 does not trigger ldconfig"
        [ "$(dpkg-deb -f "$devdeb" Depends)" = "libpelmarine0 (= $version)" ] ||
          fail "libpelmarine-dev does not depend on its library"
        pass "library packages"
      fi
    fi
    if command -v lintian >/dev/null; then
      lintian --display-info "$work"/deb/*.deb >"$work/lintian.log" 2>&1 || true
      grep -v '^running with root' "$work/lintian.log" || true
      if grep -qE '^E: ' "$work/lintian.log"; then fail "lintian reports errors"; else pass "lintian: no errors"; fi
    else
      echo "skip: lintian is not installed; the package was not checked by it"
    fi
  else
    fail "cpack made no $(basename "$deb")"
    ls "$work/deb" || true
  fi
fi

if ((failures)); then
  echo "$failures failed"
  exit 1
fi
echo "install test passed"
