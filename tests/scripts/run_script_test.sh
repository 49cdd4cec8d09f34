#!/usr/bin/env bash
# scripts/run installs and builds what the application needs and nothing else, then starts it. The
# scripts run from a copy of the tree's scripts/ with cmake and the package tools (dpkg-query,
# sudo, apt-get) replaced by recorders, so nothing is built or installed; what cmake was asked to
# build and which packages apt-get was asked to install are checked.
set -euo pipefail
source_dir="$1"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/tree" "$work/bin" "$work/build/src/app"
cp -r "$source_dir/scripts" "$work/tree/"
printf '#!/usr/bin/env bash\necho "$*" >>"%s/cmake.log"\n' "$work" >"$work/bin/cmake"
# Nothing is installed yet; apt-get notes what it was asked for.
printf '#!/usr/bin/env bash\nexit 1\n' >"$work/bin/dpkg-query"
printf '#!/usr/bin/env bash\nexec "$@"\n' >"$work/bin/sudo"
printf '#!/usr/bin/env bash\necho "$*" >>"%s/apt.log"\n' "$work" >"$work/bin/apt-get"
printf '#!/usr/bin/env bash\necho started >>"%s/app.log"\n' "$work" >"$work/build/src/app/quorix"
chmod +x "$work/bin/"* "$work/build/src/app/quorix"

PATH="$work/bin:$PATH" QUORIX_BUILD_DIR="$work/build" "$work/tree/scripts/run"

build_line="$(grep -e '--build' "$work/cmake.log" || true)"
if [ "$(grep -c -e '--build' "$work/cmake.log")" -ne 1 ]; then
  echo "expected one build, cmake was called with:"; cat "$work/cmake.log"; exit 1
fi
case " $build_line " in
  *" --target quorix "*) ;;
  *) echo "scripts/run builds more than the application: cmake $build_line"; exit 1 ;;
esac
grep -q started "$work/app.log" || { echo "the application was not started"; exit 1; }

install_line=" $(grep -E '(^| )install ' "$work/apt.log" || true) "
case "$install_line" in
  *" qt6-base-dev "*) ;;
  *) echo "scripts/run does not install the application's packages: apt-get$install_line"; exit 1 ;;
esac
# Test frameworks, test components and the fuzz toolchain stay out of the application's set-up.
for test_only in libgtest-dev googletest libbenchmark-dev xvfb pulseaudio gnome-keyring espeak-ng clang-16; do
  case "$install_line" in
    *" $test_only "*) echo "scripts/run installs the test package $test_only"; exit 1 ;;
  esac
done
echo "scripts/run: cmake $build_line"
