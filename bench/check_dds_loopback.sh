#!/bin/sh
# check_dds_loopback.sh STRACE PELLAR_BENCH: runs a short Cyclone DDS flow (a publisher and a
# subscriber process) under strace and fails when any of its processes connects or sends to
# an address outside 127.0.0.0/8 (or ::1), or binds one. Cyclone binds its receiving UDP
# sockets to the wildcard address; that is let through, as nothing is sent from them but to
# loopback peers.
set -eu
strace=$1
bench=$2
trace=$(mktemp /tmp/pellar-dds-trace.XXXXXX)
trap 'rm -f "$trace"' EXIT
"$strace" -f -qq -e trace=bind,connect,sendto,sendmsg -o "$trace" "$bench" pubsub-probe dds 0 100 500 64
# Every IPv4 and IPv6 address in those calls, with the call it is in.
addresses=$(grep -oE '(bind|connect|sendto|sendmsg)\(.*' "$trace" |
  sed -nE 's/^([a-z]+)\(.*(inet_addr\("[^"]*"\)|inet_pton\(AF_INET6, "[^"]*"\)).*/\1 \2/p' | sort | uniq -c)
echo "$addresses"
sends=$(echo "$addresses" | grep -E ' (sendto|sendmsg) ' | grep -c 'inet_addr("127\.' || true)
if [ "$sends" -eq 0 ]; then
  echo "no sends to loopback seen: the flow did not run over UDP" >&2
  exit 1
fi
outside=$(echo "$addresses" | grep -vE 'inet_addr\("127\.|AF_INET6, "::1"|^ *[0-9]+ bind inet_addr\("0\.0\.0\.0"\)' || true)
if [ -n "$outside" ]; then
  echo "addresses outside loopback:" >&2
  echo "$outside" >&2
  exit 1
fi
