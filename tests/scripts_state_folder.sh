#!/usr/bin/env bash
# The scripts' defences, checked without a broker:
#  - broker-start and broker-stop refuse a state folder that is not ours alone, or that lies below
#    a folder someone else could swap it in, before touching anything in it (a planted .lock
#    link's target, a planted pid);
#  - broker.env is read as KEY=value data and the rabbitmq wrappers pass their values literally;
#  - setup leaves a system broker alone unless asked, and removes the policy-rc.d it added on
#    every way out;
#  - the demo's broker password is made at random once and kept owner-only;
#  - make-demo-db writes owner-only files.
set -uo pipefail
src="${SLVPAY_SOURCE_DIR:-$(cd "$(dirname "$0")/.." && pwd)}"
tmp="$(mktemp -d)"
pids=()
cleanup() {
  local p
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done
  rm -rf "$tmp"
}
trap cleanup EXIT

failures=0
check() {  # check DESCRIPTION COMMAND...
  local what=$1
  shift
  if "$@"; then echo "ok - $what"; else echo "not ok - $what"; failures=$((failures + 1)); fi
}
skip() { echo "skip - $*"; }
mode_of() { stat -c '%a' -- "$1"; }
absent() { local f; for f; do [ ! -e "$f" ] || return 1; done; }
fails() { ! "$@" >/dev/null 2>&1; }
alive() { kill -0 "$1" 2>/dev/null; }
port_open() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }

# A loopback port held by a listener of ours: broker-start must stop at it instead of starting a
# broker, whatever else it does wrong.
held_port=""
for _ in $(seq 1 50); do
  p=$((20000 + RANDOM % 20000))
  port_open "$p" && continue
  openssl s_server -nocert -psk 01 -accept "127.0.0.1:$p" -quiet </dev/null >/dev/null 2>&1 &
  pids+=($!)
  for _ in $(seq 1 50); do port_open "$p" && break; sleep 0.1; done
  if port_open "$p"; then held_port=$p; break; fi
done
[ -n "$held_port" ] || { echo "not ok - could not hold a loopback port"; exit 1; }

# Runs a broker script on folder $2 with the held port; its stderr goes to $tmp/err.
run_broker_script() {
  SLVPAY_BROKER_DIR="$2" SLVPAY_BROKER_TLS_PORT="$held_port" SLVPAY_BROKER_PORT="$held_port" \
    SLVPAY_BROKER_DIST_PORT="$held_port" "$src/scripts/$1" >/dev/null 2>"$tmp/err"
}

# --- state folders that are not ours alone ------------------------------------------------------

# A folder as someone would prepare it: a .lock link to a file of ours, and the pid of a live
# process that passes for a broker.
plant() {
  local d=$1
  mkdir -p "$d"
  printf 'victim\n' >"$tmp/victim"
  ln -s "$tmp/victim" "$d/.lock"
  bash -c 'exec -a beam.smp sleep 300' &
  pids+=($!)
  decoy=$!
  echo "$decoy" >"$d/pid"
}

# A state folder of ours, mode 0700, in the folder $1, which keeps the mode $2.
plant_below() { mkdir -p "$1"; plant "$1/state"; chmod 700 "$1/state"; chmod "$2" "$1"; }

# The parent-* kinds: the folder itself is ours and private, a folder above it is not.
refusals=(group-writable world-writable symlink symlink-slash parent-group-writable parent-world-writable
  grandparent-world-writable parent-through-link)
if [ "$(id -u)" = 0 ] && id -u nobody >/dev/null 2>&1; then
  refusals+=(other-owner parent-other-owner)
else
  skip "a folder, or a folder above it, owned by another user (needs root and the user nobody)"
fi
for script in broker-start broker-stop; do
  for kind in "${refusals[@]}"; do
    d="$tmp/$script-$kind"
    given=$d
    case $kind in
      group-writable) plant "$d"; chmod 770 "$d" ;;
      world-writable) plant "$d"; chmod 1777 "$d" ;;
      symlink) plant "$d.real"; chmod 700 "$d.real"; ln -s "$d.real" "$d" ;;
      symlink-slash) plant "$d.real"; chmod 700 "$d.real"; ln -s "$d.real" "$d"; given="$d/" ;;
      other-owner) plant "$d"; chmod 755 "$d"; chown -R -h nobody "$d" ;;
      parent-group-writable) plant_below "$d" 770; given="$d/state" ;;
      parent-world-writable) plant_below "$d" 777; given="$d/state" ;;
      grandparent-world-writable) plant_below "$d/mid" 755; chmod 777 "$d"; given="$d/mid/state" ;;
      # Named through a link in a folder of ours: the folders above the real path count.
      parent-through-link) plant_below "$d.real" 777; ln -s "$d.real" "$d"; given="$d/state" ;;
      parent-other-owner) plant_below "$d" 755; chown nobody "$d" ;;
    esac
    run_broker_script "$script" "$given"
    rc=$?
    check "$script refuses the folder ($kind)" [ "$rc" -ne 0 ]
    check "$script names the refusal ($kind)" grep -q "refusing state folder" "$tmp/err"
    check "$script leaves the .lock link's target alone ($kind)" [ "$(cat "$tmp/victim")" = victim ]
    check "$script leaves the planted pid's process alone ($kind)" alive "$decoy"
  done
done

# --- folders that are ours ------------------------------------------------------------------------
# Below a folder that all can write but that has the sticky bit, as /tmp: nobody else can rename
# or remove what is ours there.
private_dir() {
  bash -c '. "$1/scripts/broker-lib.sh" && broker_private_dir "$2" test' _ "$src" "$1" 2>"$tmp/err"
}
mkdir -m 1777 "$tmp/sticky" "$tmp/sticky-group"
chmod 1770 "$tmp/sticky-group"
for d in "$tmp/sticky" "$tmp/sticky-group"; do
  mkdir -m 700 "$d/state"
  check "a folder below a sticky folder that others can write ($(mode_of "$d")) is accepted" \
    [ "$(private_dir "$d/state")" = "$(cd "$d/state" && pwd -P)" ]
done
ln -s "$tmp/sticky/state" "$tmp/ours-link"
check "the folder is named by its real path when a folder above it is a link" \
  [ "$(private_dir "$tmp/ours-link/.")" = "$(cd "$tmp/sticky/state" && pwd -P)" ]

if [ -x /usr/lib/rabbitmq/bin/rabbitmq-server ]; then
  mkdir -m 755 "$tmp/ours-755"
  for d in "$tmp/new/broker" "$tmp/ours-755" "$tmp/sticky/broker"; do
    run_broker_script broker-start "$d"
    rc=$?
    check "broker-start accepts $d and stops at the taken port" [ "$rc" -eq 1 ]
    check "broker-start names the port and the setting that stops a system broker ($d)" \
      grep -q "port $held_port .*SLVPAY_STOP_SYSTEM_BROKER=1" "$tmp/err"
  done
  check "broker-start makes a missing folder 0700" [ "$(mode_of "$tmp/new/broker")" = 700 ]
else
  skip "broker-start on folders of ours (rabbitmq-server is not installed)"
fi

# --- broker.env is data -----------------------------------------------------------------------------
env_file="$tmp/env/broker.env"
mkdir -p "$tmp/env"
{
  echo "SLVPAY_BROKER_HOST=\$(touch $tmp/mark-subst)"
  echo "SLVPAY_BROKER_USER=\`touch $tmp/mark-backtick\`"
  echo "SLVPAY_BROKER_PASSWORD=p w;\$HOME \"q\" 'r' \\"
  echo "SLVPAY_BROKER_DLQ=a=b"
  echo "PATH=/nowhere"
  echo "BASH_ENV=$tmp/mark-bash-env"
  echo " SLVPAY_BROKER_QUEUE=indented"
  echo "SLVPAY_BROKER_VHOST=last line without a newline"
} >"$env_file"
truncate -s -1 "$env_file"
# What a program started after broker_read_env sees.
cat >"$tmp/show-env" <<'EOF'
#!/bin/sh
printf '%s|' "$SLVPAY_BROKER_HOST" "$SLVPAY_BROKER_USER" "$SLVPAY_BROKER_PASSWORD" "$SLVPAY_BROKER_DLQ" \
  "${SLVPAY_BROKER_QUEUE-unset}" "$SLVPAY_BROKER_VHOST" "$PATH"
EOF
chmod 755 "$tmp/show-env"
read_env() {
  bash -c '. "$1/scripts/broker-lib.sh" && broker_read_env "$2" && exec "$3"' _ "$src" "$1" "$tmp/show-env"
}
got="$(cd "$tmp" && read_env "$env_file")"
want="\$(touch $tmp/mark-subst)|\`touch $tmp/mark-backtick\`|p w;\$HOME \"q\" 'r' \\|a=b|unset|last line without a newline|$PATH|"
check "broker.env values are exported exactly as written; other keys are ignored" [ "$got" = "$want" ]
[ "$got" = "$want" ] || printf '  got:  %s\n  want: %s\n' "$got" "$want"
check "nothing in broker.env was run" absent "$tmp/mark-subst" "$tmp/mark-backtick" "$tmp/mark-bash-env"
ln -s "$env_file" "$tmp/env/link.env"
check "a broker.env that is a symbolic link is refused" fails read_env "$tmp/env/link.env"

# The wrappers: each value reaches the program as one literal word, whatever its folder's name.
weird="$tmp/a b\$(touch $tmp/mark-wrapper)'q\"{1,2}"
printf '#!/bin/sh\nprintf "%%s|" "$HOME" "$RABBITMQ_CTL_ERL_ARGS" "$@"\n' >"$tmp/fake-ctl"
chmod 755 "$tmp/fake-ctl"
bash -c '. "$1/scripts/broker-lib.sh" && broker_write_wrapper "$2/ctl" "$2/fake-ctl" "HOME=$3" "RABBITMQ_CTL_ERL_ARGS=-kernel x {127,0,0,1}"' \
  _ "$src" "$tmp" "$weird"
got="$("$tmp/ctl" "one arg" '$two')"
check "the ctl wrapper passes its settings and arguments literally" \
  [ "$got" = "$weird|-kernel x {127,0,0,1}|one arg|\$two|" ]
check "the ctl wrapper ran nothing from a folder's name" absent "$tmp/mark-wrapper"
check "the ctl wrapper is private" [ "$(mode_of "$tmp/ctl")" = 700 ]

# --- setup and the system broker --------------------------------------------------------------------
# setup's main with every package present and a system broker that systemd runs (or that only
# shows as a beam process); the log lists what setup did to it.
run_setup() {  # run_setup SETTING SYSTEMD_ACTIVE BEAM_RUNNING LOG
  local setting=$1
  (
    if [ "$setting" = unset ]; then unset SLVPAY_STOP_SYSTEM_BROKER; else export SLVPAY_STOP_SYSTEM_BROKER=$setting; fi
    bash -c '
      . "$1/scripts/setup"
      SUDO=""
      systemd=$2 beam=$3 log=$4
      dpkg-query() { echo "install ok installed"; }
      systemctl() { if [ "$1" = is-active ]; then [ "$systemd" = 1 ]; return; fi; echo "systemctl $*" >>"$log"; }
      pgrep() { [ "$beam" = 1 ]; }
      pkill() { echo "pkill $*" >>"$log"; }
      timeout() { echo "timeout $*" >>"$log"; }
      main' _ "$src" "$2" "$3" "$4" >/dev/null 2>"$tmp/err"
  )
}
stop_systemd=$'systemctl stop rabbitmq-server\nsystemctl disable rabbitmq-server'
stop_initd='timeout 60 /etc/init.d/rabbitmq-server stop'
# setting | systemd runs it | beam process | what setup must do
cases=(
  "unset|1|1|"
  "0|1|1|"
  "1|1|0|$stop_systemd"
  "1|0|1|$stop_initd"
  "1|0|0|"
)
for c in "${cases[@]}"; do
  IFS='|' read -r setting systemd beam _ <<<"$c"
  want="${c#*|*|*|}"
  log="$tmp/setup-$setting-$systemd-$beam.log"
  : >"$log"
  run_setup "$setting" "$systemd" "$beam" "$log"
  rc=$?
  check "setup succeeds (SLVPAY_STOP_SYSTEM_BROKER=$setting, systemd $systemd, beam $beam)" [ "$rc" -eq 0 ]
  check "setup does to the system broker only what was asked ($setting, $systemd, $beam)" [ "$(cat "$log")" = "$want" ]
  if [ "$setting" != 1 ]; then
    check "setup says a system broker was left alone and names the setting ($setting)" \
      grep -q "SLVPAY_STOP_SYSTEM_BROKER=1" "$tmp/err"
  fi
done

# --- setup and policy-rc.d --------------------------------------------------------------------------
# A package is missing, so setup installs; apt-get succeeds, fails or setup is terminated during it.
run_install() {  # run_install OUTCOME POLICY SEEN
  bash -c '
    . "$1/scripts/setup"
    SUDO=""
    outcome=$2 POLICY_RC=$3 seen=$4
    dpkg-query() { return 1; }
    system_broker_running() { return 1; }
    apt-get() {
      [ -x "$POLICY_RC" ] && echo in-place >"$seen"
      [ "$1" = install ] || return 0
      case $outcome in ok) return 0 ;; fail) return 100 ;; term) kill -TERM $$; sleep 5 ;; esac
    }
    main' _ "$src" "$1" "$2" "$3" >/dev/null 2>&1
}
for outcome in ok fail term; do
  policy="$tmp/policy-rc.d-$outcome"
  seen="$tmp/seen-$outcome"
  run_install "$outcome" "$policy" "$seen"
  rc=$?
  if [ "$outcome" = ok ]; then
    check "setup installs (apt-get $outcome)" [ "$rc" -eq 0 ]
  else
    check "setup fails when the install does (apt-get $outcome)" [ "$rc" -ne 0 ]
  fi
  check "policy-rc.d was in place during the install (apt-get $outcome)" [ "$(cat "$seen" 2>/dev/null)" = in-place ]
  check "setup removed the policy-rc.d it added (apt-get $outcome)" [ ! -e "$policy" ]
done
policy="$tmp/policy-rc.d-theirs"
printf '#!/bin/sh\nexit 0\n' >"$policy"
chmod 755 "$policy"
run_install fail "$policy" "$tmp/seen-theirs"
check "setup keeps a policy-rc.d that it did not add" [ "$(cat "$policy")" = $'#!/bin/sh\nexit 0' ]

# --- the demo's broker password -------------------------------------------------------------------
kept_password() {
  (umask 022 && bash -c '. "$1/scripts/broker-lib.sh" && broker_kept_password "$2"' _ "$src" "$1") 2>"$tmp/err"
}
hex32() { [[ $1 =~ ^[0-9a-f]{32}$ ]]; }
mkdir -p "$tmp/demo-a" "$tmp/demo-b"
# A password in the caller's environment is not the one kept.
first="$(SLVPAY_BROKER_PASSWORD=inherited kept_password "$tmp/demo-a/demo.env")"
check "the first password is made at random: 32 hex digits" hex32 "$first"
check "the password is kept owner-only" [ "$(mode_of "$tmp/demo-a/demo.env")" = 600 ]
check "the kept file holds the password as a KEY=value line" \
  [ "$(cat "$tmp/demo-a/demo.env")" = "SLVPAY_BROKER_PASSWORD=$first" ]
check "later runs get the kept password" [ "$(kept_password "$tmp/demo-a/demo.env")" = "$first" ]
echo "SLVPAY_BROKER_USER=someone" >"$tmp/demo-b/demo.env"
second="$(SLVPAY_BROKER_PASSWORD=inherited kept_password "$tmp/demo-b/demo.env")"
check "a kept file without a password gets a new one, not the caller's" hex32 "$second"
check "another demo folder gets a password of its own" [ "$second" != "$first" ]
ln -s "$tmp/demo-a/demo.env" "$tmp/demo-b/link.env"
check "a kept password file that is a symbolic link is refused" fails kept_password "$tmp/demo-b/link.env"

# --- make-demo-db -------------------------------------------------------------------------------------
if command -v sqlite3 >/dev/null; then
  cnf="$tmp/demo/c/Program Files/Common Files/Microsoft Shared/MSHelp16/MSHelp16.cnf"
  mkdir -p "$(dirname "$cnf")"
  (umask 022 && echo old >"$cnf")   # from an earlier run, readable by all
  (umask 022 && "$src/scripts/make-demo-db" "$tmp/demo/db" "$tmp/demo/c" >/dev/null)
  for f in "$tmp/demo/db/common.db" "$tmp/demo/db/store.db" "$cnf"; do
    check "make-demo-db makes ${f##*/} readable by its owner only" [ "$(mode_of "$f")" = 600 ]
  done
else
  skip "make-demo-db (sqlite3 is not installed)"
fi

[ "$failures" -eq 0 ] || { echo "$failures check(s) failed"; exit 1; }
echo "all checks passed"
