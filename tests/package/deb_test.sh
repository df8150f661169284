#!/usr/bin/env bash
# Builds the Debian package from the build tree with CPack and checks it as
# apt would see it: its control fields, that its Depends were computed from
# the binary (versioned, one per shared library, no development packages),
# that it holds exactly the files a user needs and nothing from the build
# tree, and that the program it carries runs on the example it carries.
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
    echo ./usr/share/doc/kavelorne-verify/copyright
    for f in "$source"/doc/*.md "$source"/doc/*.json "$source"/doc/*.png; do
      echo "./usr/share/doc/kavelorne-verify/doc/$(basename "$f")"
    done
    for f in "$source"/doc/recipes/*; do
      echo "./usr/share/doc/kavelorne-verify/doc/recipes/$(basename "$f")"
    done
    echo ./usr/share/man/man1/kavelorne-audit.1
    echo ./usr/share/man/man1/kavelorne-verify.1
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
