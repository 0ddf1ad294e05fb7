# Where prepared node roots are kept, and under which key (sourced).
#
# BRENLO_SANDBOX_CACHE names the cache folder; several worktrees of one machine can
# share it. Without it the folder is the one the caller gives (the build tree's
# sandbox-cache in CTest), else build/sandbox-cache of the repository.

SANDBOX_DIR="$(dirname "$(readlink -f "${BASH_SOURCE[0]}")")"
readonly SANDBOX_DIR

# sandbox_cache_dir [DEFAULT]: the cache folder.
sandbox_cache_dir() {
  local fallback="${1:-$SANDBOX_DIR/../../build/sandbox-cache}"
  local dir="${BRENLO_SANDBOX_CACHE:-$fallback}"
  mkdir -p "$dir"
  readlink -f "$dir"
}

# sandbox_key RELEASE ARCH MIRROR: names one prepared root. It changes with the
# package list, with the scripts that build the root and with the release it is of.
sandbox_key() {
  {
    printf '%s\n' "$@"
    cat "$SANDBOX_DIR/packages.txt" "$SANDBOX_DIR/prepare" "$SANDBOX_DIR/mounts.sh" \
      "$SANDBOX_DIR/apt_sources.py"
  } | sha256sum | cut -c1-16
}

# sandbox_packages: the package names of the list, comments and blank lines dropped.
sandbox_packages() {
  sed -e 's/#.*//' -e 's/[[:space:]]\+/\n/g' "$SANDBOX_DIR/packages.txt" | grep -v '^$'
}

# skip REASON: the caller cannot run here; CTest counts exit status 77 as skipped.
skip() {
  echo "SKIP: $*" >&2
  exit 77
}
