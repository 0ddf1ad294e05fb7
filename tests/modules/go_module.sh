#!/usr/bin/env bash
# Tests one administration module's Go sources the way the node builds them.
#
#   go_module.sh test|build <module> <modules folder> <work folder>
#
# The sources are copied into <work folder>/<module>-<mode>/ with the node's
# layout (the shared library as common/, the module as m/), so the module's
# "../../common" reaches the library exactly as on the node, and no cache or
# build output lands in the source tree. Nothing is fetched: GOPROXY=off and
# read-only module mode. "test" runs go test; "build" checks formatting, runs
# go vet and builds backend/main.go with cgo (PAM), or the root package of a
# module whose go.mod sits at its root, as the install steps do.
set -euo pipefail

mode=$1 module=$2 modules=$3 work=$4

if ! command -v go >/dev/null 2>&1; then
  echo "SKIP: go is not installed (scripts/install-deps.sh installs golang-go)"
  exit 77
fi

src="$modules/$module"
if [ ! -f "$src/go.mod" ] && [ ! -f "$src/backend/go.mod" ]; then
  echo "FAIL: $src has no go.mod"
  exit 1
fi

# A module folder carries sources only: no binaries, vendored trees or caches.
strays=$(find "$src" \( -type d \( -name vendor -o -name .cache -o -name bin \) -prune \) -o \
  -type f \( -perm -u+x -o -name '*.a' -o -name '*.so' -o -name '*.test' -o -name '*.o' \) -print)
if [ -n "$strays" ]; then
  echo "FAIL: $src holds more than sources:"
  echo "$strays"
  exit 1
fi

tree="$work/$module-$mode"
rm -rf "$tree"
mkdir -p "$tree" "$work/bin"
cp -R "$modules/brenlo-common" "$tree/common"
if [ "$module" = brenlo-common ]; then
  dir="$tree/common"
elif [ -f "$src/go.mod" ]; then
  # A program whose main package sits at the module's root (the cluster agent).
  cp -R "$src" "$tree/m"
  dir="$tree/m"
else
  cp -R "$src" "$tree/m"
  dir="$tree/m/backend"
fi

export GOPROXY=off GOFLAGS=-mod=readonly GOSUMDB=off GOTOOLCHAIN=local GO111MODULE=on CGO_ENABLED=1
export GOCACHE="$work/go-cache" GOPATH="$work/go-path" GOTMPDIR=""
cd "$dir"

case "$mode" in
  test)
    go test ./...
    ;;
  build)
    unformatted=$(gofmt -l .)
    if [ -n "$unformatted" ]; then
      echo "FAIL: not gofmt-formatted:"
      echo "$unformatted"
      exit 1
    fi
    # Debian's Go 1.19 must build it as it is: that go line, and no module but ours.
    if ! grep -qx 'go 1.19' go.mod; then
      echo "FAIL: $module's go.mod must say \"go 1.19\" (the node's toolchain)"
      exit 1
    fi
    modules_used=$(go list -m all)
    foreign=$(grep -v '^brenlo\.local/' <<<"$modules_used" || true)
    if [ -n "$foreign" ]; then
      echo "FAIL: $module needs modules from outside (standard library only):"
      echo "$foreign"
      exit 1
    fi
    go vet ./...
    if [ -f main.go ]; then
      if grep -rqs --include='*.go' 'security/pam_appl.h' . && [ ! -f /usr/include/security/pam_appl.h ]; then
        echo "FAIL: /usr/include/security/pam_appl.h is missing (scripts/install-deps.sh installs libpam0g-dev)"
        exit 1
      fi
      # A backend builds its single main.go; a module with go.mod at its root, its root package.
      target=./main.go
      [ "$dir" = "$tree/m" ] && target=.
      go build -o "$work/bin/$module-backend" "$target"
      echo "built $work/bin/$module-backend"
    fi
    ;;
  *)
    echo "usage: $0 test|build <module> <modules folder> <work folder>" >&2
    exit 2
    ;;
esac
