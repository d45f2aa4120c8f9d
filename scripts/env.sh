# Puts the programs of a build tree on this shell's PATH, with the tool's bash completion, so
# `vantel`, `vanteld`, `torbank` and `pellar-sim` run as after installing:
#   source scripts/env.sh [BUILD_DIR]      (default: build/ at the repository's top)
# Meant to be sourced; it changes nothing but PATH and the completion of `vantel`.
_pellar_build=${1:-$(cd "$(dirname "${BASH_SOURCE[0]:-$0}")/.." && pwd)/build}
if [ -d "$_pellar_build" ]; then
  _pellar_build=$(cd "$_pellar_build" && pwd)
  for _pellar_dir in tools vanteld torbank sim estop examples; do
    case ":$PATH:" in
      *":$_pellar_build/$_pellar_dir:"*) ;;
      *) if [ -d "$_pellar_build/$_pellar_dir" ]; then PATH=$_pellar_build/$_pellar_dir:$PATH; fi ;;
    esac
  done
  export PATH
  if [ -n "${BASH_VERSION:-}" ] && [ -f "$_pellar_build/tools/vantel.bash" ]; then
    . "$_pellar_build/tools/vantel.bash"
  fi
else
  echo "env.sh: no build tree at $_pellar_build (configure and build one first)" >&2
fi
unset _pellar_build _pellar_dir
