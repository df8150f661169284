#!/usr/bin/env bash
# Builds the Debian packages from the build tree with CPack and checks them
# as apt would see them: the commands' package, its control fields, that its
# Depends were computed from the binary (versioned, one per shared library,
# no development packages), that it holds exactly the files a user needs and
# nothing from the build tree, and that the program it carries runs on the
# example it carries; then the library's three packages, split the Debian
# way, and lintian on all four when it is installed.
# Exits 77 (skipped) when the Debian packaging tools are missing.
# Usage: deb_test.sh <cpack> <build-dir> <scratch-dir> <version> <source-dir>
set -euo pipefail
cpack=$1
build=$2
scratch=$3
version=$4
source=$5

fail() {
  echo "FAIL: $*"
  exit 1
}

for tool in dpkg-deb dpkg-shlibdeps dpkg file; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "skipped: $tool is not installed (scripts/install-deps installs dpkg-dev and file)"
    exit 77
  fi
done

rm -rf "$scratch"
mkdir -p "$scratch"
if ! "$cpack" -G DEB --config "$build/CPackConfig.cmake" -B "$scratch" >"$scratch/cpack.log" 2>&1; then
  cat "$scratch/cpack.log"
  fail "cpack -G DEB failed"
fi
shopt -s nullglob
debs=("$scratch"/kavelorne-verify_*.deb)
all_debs=("$scratch"/*.deb)
[ "${#all_debs[@]}" -eq 4 ] || fail "expected four packages in $scratch, found ${#all_debs[@]}"
[ "${#debs[@]}" -eq 1 ] || fail "expected one package in $scratch, found ${#debs[@]}"
deb=${debs[0]}
arch=$(dpkg --print-architecture)
[ "$(basename "$deb")" = "kavelorne-verify_${version}_${arch}.deb" ] ||
  fail "package file named $(basename "$deb")"
echo "built $deb"

field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = kavelorne-verify ] || fail "Package: $(field Package)"
[ "$(field Version)" = "$version" ] || fail "Version: $(field Version)"
[ "$(field Architecture)" = "$arch" ] || fail "Architecture: $(field Architecture)"
[ -n "$(field Maintainer)" ] || fail "no Maintainer"
[ -n "$(field Description)" ] || fail "no Description"

# dpkg-shlibdeps writes each dependency with the lowest version that provides
# the symbols used; a hand-written list would not carry those.
depends=$(field Depends)
echo "Depends: $depends"
IFS=',' read -ra entries <<<"$depends"
for library in 'libc6' 'libstdc\+\+6' 'libssl3' 'libpoppler[0-9]+' 'libicu[0-9]+'; do
  matched=
  for entry in "${entries[@]}"; do
    if [[ $entry =~ ^\ ?${library}\ \(\>=\ [^\)]+\)$ ]]; then matched=yes; fi
  done
  [ -n "$matched" ] || fail "Depends has no versioned entry for $library"
done
# The ink check's substitute fonts are files, not linked libraries.
for package in fonts-urw-base35 fonts-dejavu-core fonts-noto-core; do
  matched=
  for entry in "${entries[@]}"; do
    if [[ $entry =~ ^\ ?${package}$ ]]; then matched=yes; fi
  done
  [ -n "$matched" ] || fail "Depends has no entry for $package"
done
# The OCR model is data, not a library: no link shows it, and without it
# --ink=ocr leaves every certificate for review.
ocr_model=
for entry in "${entries[@]}"; do
  [[ $entry =~ ^\ ?tesseract-ocr-eng( \(|$) ]] && ocr_model=yes
done
[ -n "$ocr_model" ] || fail "Depends has no tesseract-ocr-eng (the model --ink=ocr reads)"
for entry in "${entries[@]}"; do
  [[ $entry == *-dev* || $entry == *gtest* || $entry == *gmock* ]] && fail "Depends lists $entry"
done

# Exactly these files, owned by root; directories are not listed.
expected=$(
  {
    echo ./usr/bin/kavelorne-audit
    echo ./usr/bin/kavelorne-verify
    echo ./usr/share/bash-completion/completions/kavelorne-audit
    echo ./usr/share/bash-completion/completions/kavelorne-verify
    echo ./usr/share/doc/kavelorne-verify/README.md
    echo ./usr/share/doc/kavelorne-verify/changelog.gz
    echo ./usr/share/doc/kavelorne-verify/copyright
    for f in "$source"/doc/*.md "$source"/doc/*.json "$source"/doc/*.png; do
      echo "./usr/share/doc/kavelorne-verify/doc/$(basename "$f")"
    done
    for f in "$source"/doc/recipes/*; do
      echo "./usr/share/doc/kavelorne-verify/doc/recipes/$(basename "$f")"
    done
    echo ./usr/share/man/man1/kavelorne-audit.1.gz
    echo ./usr/share/man/man1/kavelorne-verify.1.gz
    for f in "$source"/examples/*; do
      echo "./usr/share/doc/kavelorne-verify/examples/$(basename "$f")"
    done
  } | sort
)
listing=$(dpkg-deb -c "$deb")
files=$(awk '$1 !~ /^d/ {print $6}' <<<"$listing" | sort)
if [ "$files" != "$expected" ]; then
  diff <(echo "$expected") <(echo "$files") || true
  fail "package contents differ from the expected files (< expected, > packaged)"
fi
awk '$2 != "root/root" {exit 1}' <<<"$listing" || fail "files not owned by root: $listing"
grep -Eq '^-rwxr-xr-x .* \./usr/bin/kavelorne-verify$' <<<"$listing" ||
  fail "the program is not installed executable"

# What the package carries works without the build tree.
root=$scratch/root
dpkg-deb -x "$deb" "$root"
if command -v readelf >/dev/null 2>&1; then
  if readelf -d "$root/usr/bin/kavelorne-verify" | grep -Eq 'RPATH|RUNPATH'; then
    fail "the packaged program carries a library search path"
  fi
fi
examples=$root/usr/share/doc/kavelorne-verify/examples
status=0
out=$(cd "$examples" && "$root/usr/bin/kavelorne-verify" genuine.pdf) || status=$?
[ "$status" -eq 0 ] || fail "packaged program on the packaged example exited $status"
[ "$out" = "$(cat "$examples/genuine.txt")" ] || fail "packaged example report differs"
# The batch tool on the packaged folder: its register, ending with the most
# serious outcome there (two examples are ALTERED).
status=0
out=$(cd "$examples" && "$root/usr/bin/kavelorne-audit" --no-progress .) || status=$?
[ "$status" -eq 1 ] || fail "packaged kavelorne-audit on the packaged examples exited $status"
grep -q '^5 certificates: ' <<<"$out" || fail "packaged kavelorne-audit printed no summary: $out"
echo "package contents, dependencies and program checked"

# The library's packages: what each holds, and what each depends on.
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH 2>/dev/null || gcc -print-multiarch)
libdir=./usr/lib/$multiarch
contents() { dpkg-deb -c "$1" | awk '$1 !~ /^d/ {print $6}' | sort; }
docs() { printf '%s\n' "./usr/share/doc/$1/changelog.gz" "./usr/share/doc/$1/copyright"; }
check_contents() {
  local deb=$1 expected
  expected=$(sort)
  if [ "$(contents "$deb")" != "$expected" ]; then
    diff <(echo "$expected") <(contents "$deb") || true
    fail "$(basename "$deb") holds other files (< expected, > packaged)"
  fi
}
lib_deb=$scratch/libkavelorne0_${version}_${arch}.deb
dev_deb=$scratch/libkavelorne-dev_${version}_${arch}.deb
python_deb=$scratch/python3-kavelorne_${version}_all.deb
for f in "$lib_deb" "$dev_deb" "$python_deb"; do [ -f "$f" ] || fail "no package $(basename "$f")"; done
{ echo "$libdir/kavelorne/kavelorne-isolate"; echo "$libdir/libkavelorne.so.0"
  echo "$libdir/libkavelorne.so.$version"; docs libkavelorne0
  echo ./usr/share/lintian/overrides/libkavelorne0; } | check_contents "$lib_deb"
{ echo ./usr/include/kavelorne/kavelorne.h; echo "$libdir/libkavelorne.so"
  echo "$libdir/pkgconfig/kavelorne.pc"; docs libkavelorne-dev
  echo ./usr/share/man/man3/libkavelorne.3.gz; } | check_contents "$dev_deb"
{ for f in __init__.py _location.py py.typed; do echo "./usr/lib/python3/dist-packages/kavelorne/$f"; done
  echo ./usr/share/doc/python3-kavelorne/examples/verify_folder.py
  docs python3-kavelorne; } | check_contents "$python_deb"
lib_depends=$(dpkg-deb -f "$lib_deb" Depends)
[[ $lib_depends =~ libpoppler[0-9]+\ \(\>=\ [^\)]+\) ]] || fail "libkavelorne0 Depends: $lib_depends"
[[ $lib_depends == *tesseract-ocr-eng* ]] || fail "libkavelorne0 lacks the OCR model: $lib_depends"
[ "$(dpkg-deb -f "$lib_deb" Section)" = libs ] || fail "libkavelorne0 is not in libs"
dpkg-deb --ctrl-tarfile "$lib_deb" | tar -xO ./shlibs | grep -q "^libkavelorne 0 libkavelorne0 (>= $version)$" ||
  fail "libkavelorne0 has no shlibs entry"
dpkg-deb --ctrl-tarfile "$lib_deb" | tar -xO ./triggers | grep -q '^activate-noawait ldconfig$' ||
  fail "libkavelorne0 has no ldconfig trigger"
[ "$(dpkg-deb -f "$dev_deb" Depends)" = "libkavelorne0 (= $version)" ] ||
  fail "libkavelorne-dev Depends: $(dpkg-deb -f "$dev_deb" Depends)"
[[ $(dpkg-deb -f "$python_deb" Depends) == *"libkavelorne0 (>= $version)"* ]] ||
  fail "python3-kavelorne Depends: $(dpkg-deb -f "$python_deb" Depends)"

# The Python package from the unpacked packages, its library found by the
# path the package was built with, here moved under $root.
for f in "$lib_deb" "$python_deb"; do dpkg-deb -x "$f" "$root"; done
if readelf -d "$root${libdir#.}/libkavelorne.so.0" | grep -q 'libasan'; then
  echo "note: a sanitizer build's library; python3 cannot load it, not running the package"
else
status=0
out=$(cd "$examples" && KAVELORNE_LIBRARY=$root${libdir#.}/libkavelorne.so.0 \
  PYTHONPATH=$root/usr/lib/python3/dist-packages /usr/bin/python3 -c \
  'import kavelorne; r = kavelorne.verify("genuine.pdf"); print(r["exitCode"], kavelorne.__version__)') ||
  status=$?
[ "$status" -eq 0 ] && [ "$out" = "0 $version" ] || fail "the packaged Python package gave '$out' ($status)"
grep -q "^LIBRARY = \"/usr/lib/$multiarch/libkavelorne.so.0\"$" \
  "$root/usr/lib/python3/dist-packages/kavelorne/_location.py" || fail "the package looks for its library elsewhere"
fi

if command -v lintian >/dev/null 2>&1; then
  findings=$(lintian --tag-display-limit 0 "${all_debs[@]}" 2>&1 | grep -v 'running with root privileges' || true)
  [ -z "$findings" ] || fail "lintian: $findings"
  echo "lintian: no findings on the four packages"
else
  echo "note: lintian is not installed; not checking the packages with it"
fi
