#!/bin/sh
# The installer of Tivenza Desktop, run by the self-extracting release (makeself) from the folder
# it has unpacked, with the release's arguments:
#
#   FILE.run [--prefix DIR]                  installs into DIR (default ~/.local), or upgrades
#   FILE.run --uninstall [--prefix DIR]      removes the installation (never the user's data)
#   FILE.run --passive -- PROGRAM ARGS...    the update: replaces the installation that holds
#                                            PROGRAM once it has ended, then starts it again
#
# Per user, no root, no questions. The program's file is replaced by one rename, so that an
# interrupted install or update leaves the old version runnable.
set -u
umask 022

version='@VERSION@'
app_id=com.tivenza.desktop
payload=$(pwd -P)
libdir=/usr/lib/x86_64-linux-gnu
sizes='32x32 128x128 256x256'
state_dir="${XDG_STATE_HOME:-${HOME:-/}/.local/state}/$app_id"
log=''

# Messages go to standard error, or, in the update, to its log only.
say() {
  if [ -n "$log" ]; then
    printf '%s %s\n' "$(date -u +%Y-%m-%dT%H:%M:%SZ)" "$*" >>"$log"
  else
    printf 'tivenza-desktop: %s\n' "$*" >&2
  fi
}
fail() {
  say "$*"
  exit 1
}

usage() {
  cat >&2 <<EOF
usage: sh tivenza-desktop-$version-linux-x86_64.run [--prefix DIR]
       sh tivenza-desktop-$version-linux-x86_64.run --uninstall [--prefix DIR]
       tivenza-desktop-$version-linux-x86_64.run --passive -- PROGRAM ARGS...
EOF
  exit 2
}

# The Debian packages of what the program loads that the system lacks, one a line.
missing_packages() {
  ldd "$payload/tivenza-desktop" 2>/dev/null | awk '$2 == "=>" && $3 == "not" { print $1 }' |
    while read -r soname; do
      case $soname in
        libwebkit2gtk-4.1.so.*) echo libwebkit2gtk-4.1-0 ;;
        libjavascriptcoregtk-4.1.so.*) echo libjavascriptcoregtk-4.1-0 ;;
        libsoup-3.0.so.*) echo libsoup-3.0-0 ;;
        libgtk-3.so.* | libgdk-3.so.*) echo libgtk-3-0 ;;
        libsodium.so.*) echo libsodium23 ;;
        libdbusmenu-glib.so.*) echo libdbusmenu-glib4 ;;
        libcurl.so.*) echo libcurl4 ;;
        libidn2.so.*) echo libidn2-0 ;;
        libbrotli*.so.*) echo libbrotli1 ;;
        libpng16.so.*) echo libpng16-16 ;;
        libstdc++.so.*) echo libstdc++6 ;;
        *) echo "$soname" ;;
      esac
    done
  [ -e "$libdir/libvlc.so.5" ] || echo libvlc5
  [ -e "$libdir/libvlccore.so.9" ] || echo libvlccore9
  [ -e "$libdir/vlc/plugins/codec/libavcodec_plugin.so" ] || echo vlc-plugin-base
  [ -e "$libdir/vlc/plugins/video_output/libgl_plugin.so" ] || echo vlc-plugin-video-output
}

check_system() {
  command -v ldd >/dev/null 2>&1 || fail "ldd is missing: sudo apt-get install libc-bin"
  missing=$(missing_packages | sort -u | tr '\n' ' ')
  [ -z "$missing" ] && return 0
  fail "the system lacks what Tivenza Desktop needs; nothing was installed. Install it with:
    sudo apt-get install ${missing% }"
}

# Makes $1 an absolute, existing, writable folder; sets prefix.
use_prefix() {
  case $1 in
    *[\"\`\$\\%]* | *'
'*) fail "the prefix \"$1\" holds a character that a desktop entry cannot name" ;;
  esac
  mkdir -p "$1" 2>/dev/null || fail "cannot create the prefix $1"
  prefix=$(cd "$1" && pwd -P) || fail "cannot open the prefix $1"
  [ -w "$prefix" ] || fail "cannot write into the prefix $prefix"
}

# The new installation, unpacked beside the old one in $stage.
stage_installation() {
  stage="$prefix/lib/.tivenza-desktop-new"
  rm -rf "$stage"
  mkdir -p "$stage/_up_/engine/vlc" &&
    cp "$payload/tivenza-desktop" "$stage/tivenza-desktop" &&
    chmod 755 "$stage/tivenza-desktop" &&
    ln -s "$libdir/libvlc.so.5" "$stage/_up_/engine/vlc/libvlc.so.5" &&
    ln -s "$libdir/libvlccore.so.9" "$stage/_up_/engine/vlc/libvlccore.so.9" &&
    printf '%s %s\n' "$app_id" "$version" >"$stage/installation" && return 0
  rm -rf "$stage"
  fail "cannot write the new version into $prefix/lib (is the disk full?); nothing was changed"
}

# Puts the staged installation in place: a fresh one by one rename of its folder, an upgrade by
# renaming each file over the old one, the program's file among them.
commit_installation() {
  dest="$prefix/lib/tivenza-desktop"
  if [ ! -e "$dest" ]; then
    mv -T "$stage" "$dest" || fail "cannot move the new version into $dest"
    return 0
  fi
  mkdir -p "$dest/_up_/engine/vlc" &&
    mv -fT "$stage/_up_/engine/vlc/libvlc.so.5" "$dest/_up_/engine/vlc/libvlc.so.5" &&
    mv -fT "$stage/_up_/engine/vlc/libvlccore.so.9" "$dest/_up_/engine/vlc/libvlccore.so.9" &&
    mv -fT "$stage/tivenza-desktop" "$dest/tivenza-desktop" &&
    mv -fT "$stage/installation" "$dest/installation" ||
    fail "cannot move the new version into $dest"
  rm -rf "$stage"
}

# Writes $2 from the file $1 through a temporary file and one rename.
place() {
  mkdir -p "$(dirname "$2")" && cp "$1" "$2.new" && chmod 644 "$2.new" && mv -fT "$2.new" "$2" ||
    fail "cannot write $2"
}

refresh_caches() {
  if command -v update-desktop-database >/dev/null 2>&1; then
    update-desktop-database -q "$prefix/share/applications" 2>/dev/null || true
  fi
  # An icon cache is refreshed where there is one; none is made where there is none, as it would
  # hide the icons that other programs add there.
  if [ -e "$prefix/share/icons/hicolor/icon-theme.cache" ] &&
    command -v gtk-update-icon-cache >/dev/null 2>&1; then
    gtk-update-icon-cache -q -t -f "$prefix/share/icons/hicolor" 2>/dev/null || true
  fi
}

install_desktop_files() {
  mkdir -p "$prefix/bin" || fail "cannot create $prefix/bin"
  ln -sfn ../lib/tivenza-desktop/tivenza-desktop "$prefix/bin/.tivenza-desktop.new" &&
    mv -fT "$prefix/bin/.tivenza-desktop.new" "$prefix/bin/tivenza-desktop" ||
    fail "cannot write $prefix/bin/tivenza-desktop"
  sed "s|@EXEC@|\"$prefix/bin/tivenza-desktop\"|" "$payload/$app_id.desktop" >"$payload/entry" ||
    fail "cannot write the desktop entry"
  place "$payload/entry" "$prefix/share/applications/$app_id.desktop"
  for size in $sizes; do
    place "$payload/icons/$size.png" "$prefix/share/icons/hicolor/$size/apps/$app_id.png"
  done
  refresh_caches
}

# Whether $1/lib/tivenza-desktop is an installation of ours.
is_installation() {
  [ -f "$1/lib/tivenza-desktop/installation" ] &&
    read -r id _ <"$1/lib/tivenza-desktop/installation" && [ "$id" = "$app_id" ]
}

# Removes $1, then its parents that are left empty, up to the prefix.
remove_path() {
  rm -rf "$1"
  dir=$(dirname "$1")
  while [ "$dir" != "$prefix" ] && rmdir "$dir" 2>/dev/null; do
    dir=$(dirname "$dir")
  done
}

uninstall() {
  is_installation "$prefix" || fail "no installation of Tivenza Desktop in $prefix"
  remove_path "$prefix/lib/.tivenza-desktop-new"
  remove_path "$prefix/lib/tivenza-desktop"
  if [ "$(readlink "$prefix/bin/tivenza-desktop")" = ../lib/tivenza-desktop/tivenza-desktop ]; then
    remove_path "$prefix/bin/tivenza-desktop"
  fi
  remove_path "$prefix/share/applications/$app_id.desktop"
  for size in $sizes; do
    remove_path "$prefix/share/icons/hicolor/$size/apps/$app_id.png"
  done
  refresh_caches
  say "removed from $prefix (your settings and session are kept)"
}

install_here() {
  if [ -e "$prefix/lib/tivenza-desktop" ] && ! is_installation "$prefix"; then
    fail "$prefix/lib/tivenza-desktop is not an installation of Tivenza Desktop; nothing was changed"
  fi
  stage_installation
  commit_installation
  install_desktop_files
  say "Tivenza Desktop $version is installed in $prefix (start it from the menu or with $prefix/bin/tivenza-desktop)"
}

# Whether a process runs the program file $1.
program_runs() {
  for exe in /proc/[0-9]*/exe; do
    [ "$(readlink "$exe" 2>/dev/null)" = "$1" ] && return 0
  done
  return 1
}

# Starts the program again, detached, in the folder the update was started from.
restart() {
  if (cd "${USER_PWD:-/}" 2>/dev/null || cd /; exec setsid -f "$@" </dev/null); then
    say "started $*"
  else
    say "cannot start $1 again"
  fi
}

# The release file and the folder that the program made for it (update-XXXXXX, holding only
# that file) are removed at the end; a release file anywhere else stays.
remove_release_folder() {
  [ -n "${MS_BUNDLE:-}" ] || return 0
  folder=$(dirname "$MS_BUNDLE")
  case $(basename "$folder") in
    update-??????) ;;
    *) return 0 ;;
  esac
  [ "$(ls -A "$folder")" = "$(basename "$MS_BUNDLE")" ] || return 0
  rm -f "$MS_BUNDLE" && rmdir "$folder"
}

passive_update() {
  [ "${1:-}" = -- ] || usage
  shift
  [ $# -ge 1 ] || usage
  mkdir -p "$state_dir" && chmod 700 "$state_dir" || exit 1
  log="$state_dir/installer.log"
  : >>"$log" || exit 1
  trap remove_release_folder EXIT
  say "update to $version: $*"
  exec 9>>"$state_dir/installer.lock"
  flock -n 9 || fail "another update is running; this one does nothing"
  program=$(readlink -f "$1") || fail "$1 does not exist"
  shift
  [ "$(basename "$program")" = tivenza-desktop ] &&
    [ "$(basename "$(dirname "$program")")" = tivenza-desktop ] &&
    prefix=$(dirname "$(dirname "$(dirname "$program")")") && is_installation "$prefix" ||
    fail "$program is not an installation of Tivenza Desktop; nothing was changed"
  [ -w "$prefix/lib" ] || { say "cannot write into $prefix/lib"; restart "$program" "$@"; exit 1; }
  # What the new version needs, checked and unpacked while the program ends.
  (check_system) || { restart "$program" "$@"; exit 1; }
  (stage_installation) || { restart "$program" "$@"; exit 1; }
  stage="$prefix/lib/.tivenza-desktop-new"
  say "waiting for $program to end"
  tries=0
  while program_runs "$program"; do
    tries=$((tries + 1))
    if [ $tries -gt 600 ]; then
      rm -rf "$stage"
      fail "$program still runs after a minute; nothing was changed"
    fi
    sleep 0.1
  done
  (commit_installation && install_desktop_files) || say "the update failed; the version before it stays"
  restart "$program" "$@"
  say "done"
}

mode=install
prefix_arg="${HOME:-}/.local"
case ${1:-} in
  --passive)
    shift
    passive_update "$@"
    exit 0
    ;;
esac
while [ $# -gt 0 ]; do
  case $1 in
    --prefix)
      [ $# -ge 2 ] || usage
      prefix_arg=$2
      shift 2
      ;;
    --uninstall)
      mode=uninstall
      shift
      ;;
    *) usage ;;
  esac
done
[ -n "$prefix_arg" ] || fail "HOME is not set; give --prefix DIR"
if [ $mode = uninstall ]; then
  [ -d "$prefix_arg" ] || fail "no installation of Tivenza Desktop in $prefix_arg"
  prefix=$(cd "$prefix_arg" && pwd -P) || fail "cannot open $prefix_arg"
  uninstall
else
  check_system
  use_prefix "$prefix_arg"
  install_here
fi
