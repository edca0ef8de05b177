#!/bin/sh
# The installer of Tivenza Desktop, run by the self-extracting release (makeself) from the folder
# it has unpacked, with the release's arguments:
#
#   FILE.run [--prefix DIR]                  installs into DIR (default ~/.local), or upgrades
#   FILE.run --uninstall [--prefix DIR]      removes the installation (never the user's data)
#   FILE.run --passive -- PROGRAM ARGS...    the update: replaces the installation that holds
#                                            PROGRAM once it has ended, then starts it again
#
# Per user, no root, no questions, one at a time. Everything new is written beside what it
# replaces first, then put in place by renames, the program's file by one: an install that fails
# on the way leaves nothing of its own, and an interrupted one leaves the old version runnable.
set -u
umask 022

version='@VERSION@'
app_id=com.tivenza.desktop
payload=$(pwd -P)
libdir=/usr/lib/x86_64-linux-gnu
sizes='32x32 128x128 256x256'
log=''

# $1 when it names an absolute folder, else $HOME/$2 (the XDG base directories' rule).
xdg_dir() {
  case $1 in
    /*) printf '%s\n' "$1" ;;
    *) printf '%s\n' "${HOME:-}/$2" ;;
  esac
}
state_dir="$(xdg_dir "${XDG_STATE_HOME:-}" .local/state)/$app_id"
autostart_entry="$(xdg_dir "${XDG_CONFIG_HOME:-}" .config)/autostart/$app_id.desktop"
# How long an install waits for another install or update to end.
lock_wait=120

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

# The usage, to standard error; exits with $1.
usage() {
  cat >&2 <<EOF
Tivenza Desktop $version for Linux, installed for you alone (no root):

  sh tivenza-desktop-$version-linux-x86_64.run [--prefix DIR]
      installs into DIR (default ~/.local), or upgrades the installation there
  sh tivenza-desktop-$version-linux-x86_64.run --uninstall [--prefix DIR]
      removes the installation from DIR; your settings and session stay
  tivenza-desktop-$version-linux-x86_64.run --passive -- PROGRAM ARGS...
      the program's own update: replaces the installation of PROGRAM once it has ended, then
      starts PROGRAM ARGS... again
EOF
  exit "$1"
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

# One install, upgrade, removal or update at a time for this user: the lock is held on
# descriptor 9 until the installer ends; the program that it starts does not inherit it. With
# "wait", a second one waits up to $lock_wait seconds; otherwise it gives up at once.
take_lock() {
  lock="$state_dir/installer.lock"
  mkdir -p "$state_dir" 2>/dev/null && chmod 700 "$state_dir" 2>/dev/null &&
    (: >>"$lock") 2>/dev/null || return 2
  exec 9>>"$lock"
  flock -n 9 && return 0
  [ "$1" = wait ] || return 1
  say "another install or update of Tivenza Desktop is running; waiting for it to end"
  flock -w "$lock_wait" 9
}
lock_or_fail() {
  take_lock wait
  case $? in
    0) ;;
    1) fail "another install or update of Tivenza Desktop still runs; nothing was changed" ;;
    *) fail "cannot write into $state_dir; nothing was changed" ;;
  esac
}

# Makes $1 an absolute, existing, writable folder; sets prefix.
use_prefix() {
  case $1 in
    *'
'*) fail "the prefix \"$1\" holds a line break, which a desktop entry cannot name" ;;
  esac
  case ${XDG_DATA_HOME:-} in
    *'
'*) fail "XDG_DATA_HOME holds a line break; nothing was changed" ;;
  esac
  mkdir -p "$1" 2>/dev/null || fail "cannot create the prefix $1"
  prefix=$(cd "$1" && pwd -P) || fail "cannot open the prefix $1"
  [ -w "$prefix" ] || fail "cannot write into the prefix $prefix"
}

# The user's data folder, where the desktop looks for entries and icons first.
data_home() {
  xdg_dir "${XDG_DATA_HOME:-}" .local/share
}

# What an installation in $prefix is made of, besides its folder. The entry and the icons go
# into the user's data folder for the default prefix, else into $prefix/share.
set_paths() {
  dest="$prefix/lib/tivenza-desktop"
  stage="$prefix/lib/.tivenza-desktop-new"
  command_path="$prefix/bin/tivenza-desktop"
  share="$prefix/share"
  if [ "$prefix" -ef "${HOME:-}/.local" ]; then
    share=$(data_home)
  fi
  entry="$share/applications/$app_id.desktop"
}
icon_path() {
  printf '%s\n' "$share/icons/hicolor/$1/apps/$app_id.png"
}

# The Exec value of a desktop entry that runs the file $1: quoted as the format wants it ('"',
# '`', '$' and '\' take a backslash, '%' is doubled), then escaped as any string value
# (backslash, tab, carriage return). The path is data to sed, never part of its script.
desktop_exec() {
  printf '"%s"\n' "$(printf '%s\n' "$1" | sed -e 's/[\\"`$]/\\&/g' -e 's/%/%%/g')" |
    sed -e 's/\\/\\\\/g' -e "s/$(printf '\t')/\\\\t/g" -e "s/$(printf '\r')/\\\\r/g"
}

# The desktop entry, on standard output. GLib looks for the Exec's first word as it is written,
# before '%%' means '%': a command path with a '%' is started through env.
desktop_entry() {
  exec_value=$(desktop_exec "$command_path") || return 1
  case $command_path in
    *%*) exec_value="/usr/bin/env $exec_value" ;;
  esac
  while IFS= read -r line; do
    [ "$line" = 'Exec=@EXEC@' ] && line="Exec=$exec_value"
    printf '%s\n' "$line" || return 1
  done <"$payload/$app_id.desktop"
}

# Makes the folder $1 and the parents it lacks, noting each in $made (deepest first).
make_dir() {
  [ -d "$1" ] && return 0
  make_dir "$(dirname "$1")" && mkdir "$1" || return 1
  made="$1
$made"
}

# Makes $1 a new empty file: whatever has that name (a link to a user's file, say) is removed
# first, never written through.
new_file() {
  rm -f "$1" && (set -C && : >"$1")
}

# Notes in the staged installation the folders that it and the installs before it ($1) made
# outside its own folder, children before their parents: the uninstall removes these alone.
record_folders() {
  printf '%s\n%s' "$1" "$made" | staged="$stage" awk \
    'length($0) && $0 != ENVIRON["staged"] && index($0, ENVIRON["staged"] "/") != 1' |
    LC_ALL=C sort -ru >"$stage/made-folders"
}

# The folders that the installs in $prefix noted as made, from the installation and from what a
# killed install staged; a record is small, and read as much.
noted_folders() {
  for record in "$dest/made-folders" "$stage/made-folders"; do
    if [ -f "$record" ]; then
      head -c 65536 "$record"
    fi
  done
}

# Removes what staging wrote, and the folders that it made.
unstage() {
  rm -rf "$stage"
  rm -f "$command_path.new" "$entry.new"
  for size in $sizes; do
    rm -f "$(icon_path "$size").new"
  done
  printf '%s' "$made" | while IFS= read -r dir; do
    [ -n "$dir" ] && rmdir "$dir"
  done
  made=''
}

make_icon_dirs() {
  for size in $sizes; do
    make_dir "$(dirname "$(icon_path "$size")")" || return 1
  done
}
stage_icons() {
  for size in $sizes; do
    icon=$(icon_path "$size")
    new_file "$icon.new" && cp "$payload/icons/$size.png" "$icon.new" || return 1
  done
}

# Writes the new installation beside the one in use: the program's folder as $stage, and the
# command, the desktop entry and the icons each as NAME.new beside NAME. The folders come first,
# noted at once, so that an uninstall knows them even after a killed install. Leaves nothing
# behind when it fails.
stage_installation() {
  made=''
  set_paths
  earlier=$(noted_folders 2>/dev/null)
  rm -rf "$stage"
  if {
    make_dir "$stage/_up_/engine/vlc" && make_dir "$prefix/bin" &&
      make_dir "$(dirname "$entry")" && make_icon_dirs && record_folders "$earlier" &&
      cp "$payload/tivenza-desktop" "$stage/tivenza-desktop" &&
      chmod 755 "$stage/tivenza-desktop" &&
      sh "$payload/engine-folder" "$libdir" "$stage/_up_/engine/vlc" \
        "$payload/libudp_guard_plugin.so" &&
      printf '%s %s\n' "$app_id" "$version" >"$stage/installation" &&
      rm -f "$command_path.new" &&
      ln -s ../lib/tivenza-desktop/tivenza-desktop "$command_path.new" &&
      new_file "$entry.new" && desktop_entry >>"$entry.new" &&
      stage_icons
  } 2>/dev/null; then
    return 0
  fi
  unstage 2>/dev/null
  return 1
}

# Puts the staged installation in place by renames: a fresh one's folder by one, an upgrade file
# by file, the program's file among them; then the command, the entry and the icons. Sets
# placed once the new program's file is in place.
commit_installation() {
  placed=''
  fresh=''
  if [ ! -e "$dest" ]; then
    mv -T "$stage" "$dest" || return 1
    fresh=y
  else
    mkdir -p "$dest/_up_/engine/vlc" &&
      mv -fT "$stage/_up_/engine/vlc/libvlc.so.5" "$dest/_up_/engine/vlc/libvlc.so.5" &&
      mv -fT "$stage/_up_/engine/vlc/libvlccore.so.9" "$dest/_up_/engine/vlc/libvlccore.so.9" &&
      rm -rf "$dest/_up_/engine/vlc/vlc" &&
      mv -T "$stage/_up_/engine/vlc/vlc" "$dest/_up_/engine/vlc/vlc" &&
      mv -fT "$stage/tivenza-desktop" "$dest/tivenza-desktop" || return 1
  fi
  placed=y
  if [ -z "$fresh" ]; then
    mv -fT "$stage/made-folders" "$dest/made-folders" &&
      mv -fT "$stage/installation" "$dest/installation" || return 1
    rm -rf "$stage"
  fi
  mv -fT "$command_path.new" "$command_path" && mv -fT "$entry.new" "$entry" || return 1
  for size in $sizes; do
    icon=$(icon_path "$size")
    mv -fT "$icon.new" "$icon" || return 1
  done
}

refresh_caches() {
  if command -v update-desktop-database >/dev/null 2>&1; then
    update-desktop-database -q "$share/applications" 2>/dev/null || true
  fi
  # An icon cache is refreshed where there is one; none is made where there is none, as it would
  # hide the icons that other programs add there.
  if [ -e "$share/icons/hicolor/icon-theme.cache" ] &&
    command -v gtk-update-icon-cache >/dev/null 2>&1; then
    gtk-update-icon-cache -q -t -f "$share/icons/hicolor" 2>/dev/null || true
  fi
}

# Commits what was staged, or takes it back. Gives 1 when the version before stays (or, on a
# fresh install, nothing), 2 when the new program is in place without all its desktop files.
put_in_place() {
  if ! commit_installation 2>/dev/null; then
    if [ -z "$placed" ]; then
      unstage 2>/dev/null
      return 1
    fi
    if [ -n "$fresh" ]; then
      rm -rf "$dest" "$command_path" "$entry"
      for size in $sizes; do
        rm -f "$(icon_path "$size")"
      done
      unstage 2>/dev/null
      refresh_caches
      return 1
    fi
    unstage 2>/dev/null
    refresh_caches
    return 2
  fi
  refresh_caches
}
partly_in_place() {
  printf '%s %s\n' "Tivenza Desktop $version is in place in $prefix," \
    "but its command, menu entry or icons could not all be written"
}

# Whether $1/lib/tivenza-desktop is an installation of ours.
is_installation() {
  [ -f "$1/lib/tivenza-desktop/installation" ] &&
    read -r id _ <"$1/lib/tivenza-desktop/installation" && [ "$id" = "$app_id" ]
}

# The desktop files of an installation in $prefix and what staging wrote, one a line.
desktop_files() {
  printf '%s\n' "$entry" "$entry.new"
  for size in $sizes; do
    printf '%s\n' "$(icon_path "$size")" "$(icon_path "$size").new"
  done
  printf '%s\n' "$command_path.new" "$stage"
}

# The command and the program's folder, one a line; the command only when it starts this
# installation.
program_files() {
  if [ "$(readlink "$command_path")" = ../lib/tivenza-desktop/tivenza-desktop ]; then
    printf '%s\n' "$command_path"
  fi
  printf '%s\n' "$dest"
}

# Whether one of the files named on standard input, one a line, is there.
any_there() {
  while IFS= read -r path; do
    [ -n "$path" ] && { [ -e "$path" ] || [ -L "$path" ]; } && return 0
  done
  return 1
}

# Removes the files named on standard input, one a line, that are there; names each that stays
# and sets stayed.
remove_files() {
  while IFS= read -r path; do
    [ -n "$path" ] && { [ -e "$path" ] || [ -L "$path" ]; } || continue
    rm -rf "$path" 2>/dev/null
    if [ -e "$path" ] || [ -L "$path" ]; then
      say "cannot remove $path"
      stayed=y
    fi
  done
}

# Removes the folders named on standard input, one a line, children first, that are empty and
# inside the prefix or its data folder; names each that stays and sets stayed.
remove_empty_folders() {
  while IFS= read -r dir; do
    case $dir in
      "$prefix"/* | "$share"/*) ;;
      *) continue ;;
    esac
    [ -d "$dir" ] && [ ! -L "$dir" ] && [ -z "$(ls -A "$dir" 2>/dev/null)" ] || continue
    if ! rmdir "$dir" 2>/dev/null; then
      say "cannot remove $dir"
      stayed=y
    fi
  done
}

# The session's autostart entry goes when it starts this installation's program.
remove_autostart() {
  [ -f "$autostart_entry" ] || return 0
  if grep -Fqx -e "Exec=$(desktop_exec "$dest/tivenza-desktop")" \
    -e "Exec=$(desktop_exec "$command_path")" "$autostart_entry" 2>/dev/null; then
    rm -f "$autostart_entry" || say "cannot remove $autostart_entry"
  fi
}

# Removes whatever is left of the installation in $prefix, also after an interrupted install or
# uninstall: the desktop files and staging, then the command and the program's folder, then the
# folders that its installs made, once empty. When a desktop file stays, it is named, and the
# program stays, with what a second uninstall needs to finish.
uninstall() {
  set_paths
  if [ -e "$dest" ] && ! is_installation "$prefix"; then
    fail "$dest is not an installation of Tivenza Desktop; nothing was changed"
  fi
  files=$(desktop_files)
  program=$(program_files)
  printf '%s\n%s\n' "$files" "$program" | any_there ||
    fail "no installation of Tivenza Desktop in $prefix"
  folders=$(noted_folders 2>/dev/null | LC_ALL=C sort -ru)
  stayed=''
  remove_autostart
  remove_files <<EOF
$files
EOF
  [ -z "$stayed" ] || fail "Tivenza Desktop is not removed from $prefix, as the files above" \
    "could not be; its program stays in $dest until they can be"
  remove_files <<EOF
$program
EOF
  remove_empty_folders <<EOF
$folders
EOF
  refresh_caches
  [ -z "$stayed" ] || fail "Tivenza Desktop is only partly removed from $prefix, as the files" \
    "above could not be"
  say "removed from $prefix (your settings and session are kept)"
}

# The version of the installation in $prefix; nothing when there is none.
installed_version() {
  [ -f "$dest/installation" ] && read -r _ installed <"$dest/installation" &&
    printf '%s\n' "$installed"
}

# Whether the version $1 is older than the version $2 (major.minor.patch).
is_older() {
  awk -v a="$1" -v b="$2" 'BEGIN {
    if (a !~ /^[0-9]+\.[0-9]+\.[0-9]+$/ || b !~ /^[0-9]+\.[0-9]+\.[0-9]+$/) exit 1
    split(a, x, "."); split(b, y, ".")
    for (i = 1; i <= 3; i++) if (x[i] + 0 != y[i] + 0) exit !(x[i] + 0 < y[i] + 0)
    exit 1
  }'
}

# Prints the folder $1, or the nearest one above it that exists, when it cannot be written.
unwritable() {
  dir=$1
  while [ ! -e "$dir" ]; do
    dir=$(dirname "$dir")
  done
  [ -w "$dir" ] && return 1
  printf '%s\n' "$dir"
}

# The first folder that staging writes in that cannot be written.
unwritable_folder() {
  for dir in "$prefix/lib" "$prefix/bin" "$(dirname "$entry")"; do
    unwritable "$dir" && return 0
  done
  for size in $sizes; do
    unwritable "$(dirname "$(icon_path "$size")")" && return 0
  done
  return 1
}

# Why staging failed: a folder that cannot be written, else the disk.
staging_failure() {
  if folder=$(unwritable_folder); then
    printf 'cannot write into %s\n' "$folder"
  else
    printf 'cannot write the new version into %s (is the disk full?)\n' "$prefix"
  fi
}

# Whether the desktop's menus read the entries in $share/applications: those of the user's data
# folder and of the system's ($XDG_DATA_DIRS).
menu_reads_share() {
  [ "$share" -ef "$(data_home)" ] && return 0
  (
    set -f
    IFS=:
    for dir in ${XDG_DATA_DIRS:-/usr/local/share:/usr/share}; do
      [ -n "$dir" ] && [ "$share" -ef "$dir" ] && exit 0
    done
    exit 1
  )
}

# How to start the program just installed: from the menu only where the menu sees it.
how_to_start() {
  if menu_reads_share; then
    printf 'start it from the menu or with %s' "$command_path"
  else
    printf 'start it with %s' "$command_path"
  fi
}

install_here() {
  if [ -e "$prefix/lib/tivenza-desktop" ] && ! is_installation "$prefix"; then
    fail "$prefix/lib/tivenza-desktop is not an installation of Tivenza Desktop; nothing was changed"
  fi
  set_paths
  replaced=$(installed_version)
  stage_installation || fail "$(staging_failure); nothing was changed"
  put_in_place
  case $? in
    0) ;;
    1) fail "cannot put the new version in place in $prefix; nothing was changed" ;;
    *) fail "$(partly_in_place)" ;;
  esac
  if is_older "$version" "$replaced"; then
    say "Tivenza Desktop $version is installed in $prefix in place of the newer $replaced ($(how_to_start))"
  else
    say "Tivenza Desktop $version is installed in $prefix ($(how_to_start))"
  fi
}

# Whether a process runs the program file $1: one look at every process's program.
program_runs() {
  find /proc/[0-9]*/exe -maxdepth 0 -printf '%l\n' 2>/dev/null | grep -Fxq -- "$1"
}

# Waits up to a minute for the program file $1 to end.
wait_for_end() {
  end=$(($(date +%s) + 60))
  while program_runs "$1"; do
    [ "$(date +%s)" -lt "$end" ] || return 1
    sleep 0.2
  done
}

# Why the update did not happen, for the program that it starts again: the release's version, a
# word for the reason ($1) and its detail ($2), a folder or a package list.
refused=''
refuse() {
  refused="$version	$1	${2:-}"
}

# Starts the program again, detached, in the folder the update was started from, told of the
# refusal if there was one. The lock goes first: the program may ask for the next update at once.
restart() {
  exec 9>&-
  if (cd "${USER_PWD:-/}" 2>/dev/null || cd /
    if [ -n "$refused" ]; then export TIVENZA_UPDATE_REFUSED="$refused"; else unset TIVENZA_UPDATE_REFUSED; fi
    exec setsid -f "$@" </dev/null); then
    say "started $*"
  else
    say "cannot start $1 again"
  fi
}

# The end of an update that changes nothing, for the reason $1 (detail $2): the program starts
# again once it has ended, and the update ends with status 3, which says that it did so.
give_back() {
  refuse "$1" "$2"
  shift 2
  wait_for_end "$(readlink -f "$1")"
  restart "$@"
  exit 3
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
  [ "${1:-}" = -- ] || usage 2
  shift
  [ $# -ge 1 ] || usage 2
  trap remove_release_folder EXIT
  [ -e "$1" ] || fail "$1 does not exist; the update does nothing"
  take_lock now
  case $? in
    0) log="$state_dir/installer.log" ;;
    1)
      log="$state_dir/installer.log"
      say "update to $version: $*"
      say "another install or update is running; this one does nothing"
      give_back busy '' "$@"
      ;;
    *)
      say "cannot write into $state_dir; the update to $version does nothing"
      give_back state "$state_dir" "$@"
      ;;
  esac
  say "update to $version: $*"
  program=$(readlink -f "$1")
  shift
  if ! { [ "$(basename "$program")" = tivenza-desktop ] &&
    [ "$(basename "$(dirname "$program")")" = tivenza-desktop ] &&
    prefix=$(dirname "$(dirname "$(dirname "$program")")") && is_installation "$prefix"; }; then
    say "$program is not an installation of Tivenza Desktop; nothing was changed"
    give_back foreign "$program" "$program" "$@"
  fi
  if [ ! -w "$prefix/lib" ]; then
    say "cannot write into $prefix/lib; nothing was changed"
    give_back readonly "$prefix/lib" "$program" "$@"
  fi
  # What the new version needs, checked and written while the program ends.
  (check_system) ||
    give_back system "$(missing_packages | sort -u | tr '\n' ' ' | sed 's/ $//')" "$program" "$@"
  stage_installation || {
    say "$(staging_failure); nothing was changed"
    if folder=$(unwritable_folder); then
      give_back readonly "$folder" "$program" "$@"
    fi
    give_back space "$prefix" "$program" "$@"
  }
  say "waiting for $program to end"
  if ! wait_for_end "$program"; then
    # It runs in another session: this session's program starts again, and is told why.
    unstage 2>/dev/null
    say "$program still runs after a minute, in another session; nothing was changed"
    refuse running
    restart "$program" "$@"
    exit 3
  fi
  put_in_place
  case $? in
    0) say "version $version is in place" ;;
    1)
      say "the update failed; the version before it stays"
      refuse failed
      ;;
    *) say "$(partly_in_place)" ;;
  esac
  restart "$program" "$@"
  say "done"
  [ -z "$refused" ] || exit 3
}

mode=install
prefix_arg=''
case ${1:-} in
  --passive)
    shift
    passive_update "$@"
    exit 0
    ;;
  -h | --help) usage 0 ;;
esac
while [ $# -gt 0 ]; do
  case $1 in
    --prefix)
      [ $# -ge 2 ] && [ -n "$2" ] || fail "--prefix needs a folder; nothing was changed"
      prefix_arg=$2
      shift 2
      ;;
    --uninstall)
      mode=uninstall
      shift
      ;;
    *)
      say "unknown option \"$1\""
      usage 2
      ;;
  esac
done
case ${HOME:-} in
  /*) ;;
  *) fail "HOME is not set: the installer needs your home folder; nothing was changed" ;;
esac
[ -n "$prefix_arg" ] || prefix_arg="$HOME/.local"
# A relative prefix is taken from the folder that the release was started in.
case $prefix_arg in
  /*) ;;
  *) prefix_arg="${USER_PWD:-$PWD}/$prefix_arg" ;;
esac
if [ $mode = uninstall ]; then
  [ -d "$prefix_arg" ] || fail "no installation of Tivenza Desktop in $prefix_arg"
  prefix=$(cd "$prefix_arg" && pwd -P) || fail "cannot open $prefix_arg"
  lock_or_fail
  uninstall
else
  check_system
  use_prefix "$prefix_arg"
  lock_or_fail
  install_here
fi
