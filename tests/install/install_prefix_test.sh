#!/usr/bin/env bash
# cmake --install of a build into a scratch prefix:
#
#   install_prefix_test.sh BUILD_DIR VERSION frei0r|no-frei0r
#
# Exactly the documented files land under the prefix; the installed qelfx tells the
# project's version, finds the plug-ins in PREFIX/lib/freeframe and looks nowhere else (not
# in the build tree it came from); it still does after the prefix is moved, and when it is
# started through a symbolic link from another folder.
set -euo pipefail
build=$1
version=$2
frei0r=$3

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

work="$(cd "$(mktemp -d)" && pwd -P)"  # as /proc/self/exe gives it, links resolved
trap 'rm -rf "$work"' EXIT

cmake --install "$build" --prefix "$work/prefix" >"$work/install.log" ||
  { cat "$work/install.log"; fail "cmake --install failed"; }

expected=(bin/qelfx
          share/doc/qel-effects/CHANGELOG.md share/doc/qel-effects/LICENSE
          share/doc/qel-effects/README.md share/doc/qel-effects/docs/gallery.png
          share/doc/qel-effects/docs/gallery_footage.png share/doc/qel-effects/media/README.md)
for name in QelParticles1 QelParticles2 QelParticles3 QelInferno1 QelInferno2 QelStains1; do
  expected+=("lib/freeframe/$name.so")
  if [ "$frei0r" = frei0r ]; then expected+=("lib/frei0r-1/${name,,}.so"); fi
done
(cd "$work/prefix" && find . -type f -printf '%P\n' | sort) >"$work/found"
printf '%s\n' "${expected[@]}" | sort >"$work/expected"
diff -u "$work/expected" "$work/found" >"$work/diff" ||
  { cat "$work/diff"; fail "the installed files differ from the documented ones (- missing, + unexpected)"; }
[ -x "$work/prefix/bin/qelfx" ] || fail "bin/qelfx is not executable"

# check_lookup PROGRAM PREFIX: the qelfx started as PROGRAM takes QelInferno1 from
# PREFIX/lib/freeframe, and looks in PREFIX/bin and PREFIX/lib/freeframe only.
check_lookup() {
  local program=$1 prefix=$2 out status=0
  out="$(cd "$work" && "$program" info QelInferno1)" || fail "$program info QelInferno1 failed"
  grep -qx " *file  *$prefix/lib/freeframe/QelInferno1\.so" <<<"$out" ||
    fail "$program took QelInferno1 from elsewhere: $(grep ' file ' <<<"$out")"
  out="$(cd "$work" && "$program" info NoSuchPlugin 2>&1)" || status=$?
  [ "$status" -eq 1 ] || fail "$program info NoSuchPlugin: exit status $status, want 1"
  grep -qxF "qelfx: unknown plug-in NoSuchPlugin (looked in $prefix/bin, $prefix/lib/freeframe)" <<<"$out" ||
    fail "$program looked for plug-ins elsewhere: $out"
  out="$(cd "$work" && "$program" list)" || fail "$program list failed"
  [ "$(grep -c '^kv[0-9]' <<<"$out")" -eq 6 ] || fail "$program list: $out"
  echo "$program: plug-ins from $prefix/lib/freeframe"
}

[ "$("$work/prefix/bin/qelfx" --version)" = "qelfx $version" ] ||
  fail "the installed qelfx --version says \"$("$work/prefix/bin/qelfx" --version)\", not \"qelfx $version\""
check_lookup "$work/prefix/bin/qelfx" "$work/prefix"
mv "$work/prefix" "$work/moved"
check_lookup "$work/moved/bin/qelfx" "$work/moved"
mkdir "$work/links"
ln -s "$work/moved/bin/qelfx" "$work/links/qelfx"
check_lookup "$work/links/qelfx" "$work/moved"
