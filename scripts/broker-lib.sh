# shellcheck shell=bash
# Shared by the broker scripts, the demo and the benchmark; sourced, never run on its own.
#
# A broker state folder holds a password, a CA key and the files that the broker runs from, and the
# scripts often run as root. So a folder is used only when it is ours alone, its files are never
# followed through links, and nothing in it is read as shell code: broker.env is parsed as
# KEY=value lines, and the rabbitmq wrappers carry their environment written out in full.

# Prints the physical path of the state folder $1 after checking it: refused when it is a symbolic
# link, not a folder, not owned by us, or writable by group or others (someone else could have
# made it first, or could change it under us); refused too when a folder above it, up to /, is
# someone else's than ours or root's, or writable by group or others without the sticky bit (as
# /tmp has): its owner could swap the state folder for a link once it has been checked. With
# "create" as $3 a missing folder is made, mode 0700. $2 names the caller in messages.
broker_private_dir() {
  local dir=$1 who=$2 create=${3:-} uid mode me real above
  me="$(id -u)"
  [ -n "$dir" ] || { echo "$who: the state folder (SLVPAY_BROKER_DIR) is empty" >&2; return 1; }
  while [[ $dir == */ && $dir != / ]]; do dir=${dir%/}; done   # "link/" would test the target
  if [ -n "$create" ] && [ ! -e "$dir" ] && [ ! -L "$dir" ]; then
    mkdir -p -- "$(dirname -- "$dir")"
    mkdir -m 700 -- "$dir" 2>/dev/null || true   # made by someone else meanwhile: checked below
  fi
  local refuse="$who: refusing state folder $dir:"
  if [ -L "$dir" ]; then
    echo "$refuse it is a symbolic link; give the folder itself" >&2; return 1
  elif [ ! -d "$dir" ]; then
    echo "$refuse it is not a folder" >&2; return 1
  fi
  read -r uid mode < <(stat -c '%u %a' -- "$dir")
  if [ "$uid" != "$me" ]; then
    echo "$refuse it belongs to user $uid, not to you; use a folder of your own" >&2; return 1
  elif (( 8#$mode & 8#022 )); then
    echo "$refuse group or others can write to it (mode $mode); use a new folder or chmod go-w it" >&2; return 1
  fi
  real="$(cd -- "$dir" && pwd -P)" || return 1
  above=$real
  while [ "$above" != / ]; do
    above="$(dirname -- "$above")"
    read -r uid mode < <(stat -c '%u %a' -- "$above")
    if [ "$uid" != "$me" ] && [ "$uid" != 0 ]; then
      echo "$refuse the folder $above above it belongs to user $uid; use a folder below folders of yours" >&2
      return 1
    elif (( 8#$mode & 8#022 )) && ! (( 8#$mode & 8#1000 )); then
      echo "$refuse group or others can write to the folder $above above it (mode $mode) and it has no" \
        "sticky bit; use a folder elsewhere, or chmod go-w (or +t) that folder" >&2
      return 1
    fi
  done
  printf '%s\n' "$real"
}

# True for a regular file that we own: the only kind of state file that is read or reused.
broker_own_file() { [ -f "$1" ] && [ ! -L "$1" ] && [ -O "$1" ]; }

# Writes stdin to file $1 in place of whatever had that name. The old entry is removed, never
# followed, and noclobber makes the create exclusive. Owner-only.
broker_put() {
  rm -f -- "$1"
  (set -C; umask 077; cat >"$1")
}

# Reads the KEY=value lines of a broker.env into exported variables. Only SLVPAY_BROKER_* and
# SLVPAY_AMQP_CACERT are taken; a value is taken as written, up to the end of its line (no quotes,
# no expansion), and no line is ever run.
broker_read_env() {
  local file=$1 line
  if ! broker_own_file "$file"; then
    echo "broker env: $file is not a regular file of yours" >&2; return 1
  fi
  while IFS= read -r line || [ -n "$line" ]; do
    [[ $line =~ ^([A-Z_][A-Z0-9_]*)=(.*)$ ]] || continue
    case ${BASH_REMATCH[1]} in SLVPAY_BROKER_* | SLVPAY_AMQP_CACERT) ;; *) continue ;; esac
    printf -v "${BASH_REMATCH[1]}" '%s' "${BASH_REMATCH[2]}"
    export "${BASH_REMATCH[1]}"
  done <"$file"
}

# Prints the broker password kept in the KEY=value file $1 (a SLVPAY_BROKER_PASSWORD line). The
# first time, when there is none, makes one at random and keeps it there, owner-only. Hex digits
# only: nothing in it needs quoting in a KEY=value line, an INI file, SQL or a URL.
broker_kept_password() {
  local file=$1 password=""
  if [ -e "$file" ] || [ -L "$file" ]; then
    password="$(unset SLVPAY_BROKER_PASSWORD; broker_read_env "$file" && printf '%s' "${SLVPAY_BROKER_PASSWORD:-}")" ||
      return 1
  fi
  if [ -z "$password" ]; then
    password="$(od -An -N16 -tx1 /dev/urandom | tr -d ' \n')"
    [ ${#password} -eq 32 ] || { echo "broker password: /dev/urandom gave too little" >&2; return 1; }
    printf 'SLVPAY_BROKER_PASSWORD=%s\n' "$password" | broker_put "$file"
  fi
  printf '%s\n' "$password"
}

# Writes an executable wrapper $1 that runs program $2 with the settings VAR=value given after it.
# Each word is quoted with printf %q, so a value (a folder name, say) stays one literal argument.
broker_write_wrapper() {
  local file=$1 program=$2 word
  shift 2
  {
    echo '#!/usr/bin/env bash'
    echo "# ${program##*/} for the broker of this folder, with its environment."
    printf 'exec env'
    for word in "$@"; do printf ' %q' "$word"; done
    printf ' %q "$@"\n' "$program"
  } | broker_put "$file"
  chmod 700 "$file"
}
