#!/usr/bin/env bash
# Fails when a file of the bus library includes a header of a layer above its own. The
# layers, lowest first: core (values, packets, routing in the process, the spinner),
# transport (sockets, channels, the I/O thread, the server), node (nodes, discovery, links,
# the gateway, endpoints). The public headers stand below all of them. Inside node/, the
# endpoints and links stand below the node itself: they reach it through endpoint_host.hpp
# and link_host.hpp, never through node_impl.hpp.
set -euo pipefail
src=${1:-$(cd "$(dirname "$0")/.." && pwd)/libvantel}
status=0

# check DIR FORBIDDEN...: a file under DIR may include none of the FORBIDDEN folders.
check() {
  local dir=$1; shift
  local pattern
  pattern=$(printf '|%s/' "$@")
  pattern="#include \"(\.\./${pattern})"
  local found
  found=$(grep -rnE "$pattern" "$src/$dir" --include='*.hpp' --include='*.cpp' --include='*.h' || true)
  if [ -n "$found" ]; then
    echo "$dir may not include ${*/%//} (lower layers include no higher one):" >&2
    echo "$found" >&2
    status=1
  fi
}

check include core transport node
check src/core transport node
check src/transport node

# The node's own files, and the service built on the public node, are the only includers
# of node_impl.hpp.
node_own='/(node_impl\.(hpp|cpp)|node_discovery\.cpp|node_gateway\.cpp|service_impl\.cpp)$'
found=$(grep -rlE '#include "node/node_impl\.hpp"' "$src/src/node" | grep -vE "$node_own" || true)
if [ -n "$found" ]; then
  echo "only the node's own files may include node/node_impl.hpp (endpoints and links stand below it):" >&2
  echo "$found" >&2
  status=1
fi
exit $status
