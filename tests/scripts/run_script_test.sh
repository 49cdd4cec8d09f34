#!/usr/bin/env bash
# scripts/run builds what the application needs and nothing else, then starts it. The scripts run
# from a copy of the tree's scripts/ with cmake and the package check replaced by recorders, so
# nothing is built or installed; what cmake was asked to build is checked.
set -euo pipefail
source_dir="$1"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/tree" "$work/bin" "$work/build/src/app"
cp -r "$source_dir/scripts" "$work/tree/"
printf '#!/usr/bin/env bash\nexit 0\n' >"$work/tree/scripts/install-deps"
printf '#!/usr/bin/env bash\necho "$*" >>"%s/cmake.log"\n' "$work" >"$work/bin/cmake"
printf '#!/usr/bin/env bash\necho started >>"%s/app.log"\n' "$work" >"$work/build/src/app/quorix"
chmod +x "$work/tree/scripts/install-deps" "$work/bin/cmake" "$work/build/src/app/quorix"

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
echo "scripts/run: cmake $build_line"
