#!/bin/sh
# with_gateway_lock.sh LOCKFILE PROGRAM [ARGS...]
# Runs a test program holding the gateway port's lock. Listing its cases uses no port, so it
# does not wait for the lock: a build must not stall while another tree's tests hold it.
lock=$1
shift
for arg in "$@"; do
  case $arg in
    --gtest_list_tests) exec "$@" ;;
  esac
done
exec flock "$lock" "$@"
