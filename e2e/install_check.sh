#!/usr/bin/env bash
# Installs the build into a scratch root as `make install DESTDIR=...` does,
# builds the Debian package, and checks that both hold the two executables,
# their man pages, the README, the copyright and the changelog, that the
# installed programs run and are stripped, that each man page names the
# README's folder under the prefix of each, and that the banners, the man
# pages and the package carry one version. Where lintian is installed, it must report no error and
# no warning on the package.
#
# Usage: install_check.sh BUILD_FOLDER VERSION DEMO_FILE
set -uo pipefail
build=$1
version=$2
demo=$3
folder=$(mktemp -d /tmp/loxa-install-XXXXXX)
trap 'rm -rf "$folder"' EXIT
failures=0

fail() {
  echo "FAILED: $*"
  failures=$((failures + 1))
}

# check ROOT PREFIX: the files under ROOT/PREFIX and the program they hold.
check() {
  local root=$1 prefix=$2 what=$3
  for file in bin/briso bin/loxa share/man/man1/briso.1.gz share/man/man1/loxa.1.gz \
    share/doc/loxa/README.md share/doc/loxa/copyright share/doc/loxa/changelog.gz; do
    [ -f "$root$prefix/$file" ] || fail "$what lacks $prefix/$file"
  done
  local program page out
  for program in briso loxa; do
    file "$root$prefix/bin/$program" | grep -q ", stripped" || fail "$what: $program is not stripped"
    page=$(gzip -dc "$root$prefix/share/man/man1/$program.1.gz")
    grep -qxF ".IR $prefix/share/doc/loxa ." <<<"$page" ||
      fail "$what: the man page of $program does not name $prefix/share/doc/loxa"
    grep -qF "LOXA $version" <<<"$page" || fail "$what: the man page of $program lacks version $version"
  done
  out=$("$root$prefix/bin/loxa" refs 10D "$demo")
  [ "$out" == $'0100  call   010D       E80A00\n0104  dw     010D       0D01\n010A  jmp    010D       E90000\n011A  dw     010D       0D01' ] ||
    fail "$what: the installed loxa gives other output"
  [ "$("$root$prefix/bin/loxa" --version)" == "loxa (LOXA) $version" ] ||
    fail "$what: loxa --version does not say $version"
  out=$(setsid "$root$prefix/bin/briso" "$demo" 100 10D 2>"$folder/banner")
  [ "$out" == $'\r\n\r\nReferences to: 010DH found in '"$demo"$', Offset: 0100\r\n\r\nCall @ 0100     \r\n  DW @ 0104      Jmp @ 010A     \r\n  DW @ 011A     ' ] ||
    fail "$what: the installed briso gives other output"
  grep -qF "Version $version" "$folder/banner" || fail "$what: the banner lacks version $version"
}

DESTDIR="$folder/staged" cmake --install "$build" --prefix /opt/loxa >/dev/null ||
  fail "cmake --install"
check "$folder/staged" /opt/loxa "make install"
[ -e "$folder/staged/opt/loxa/share/lintian" ] && fail "make install: a lintian override outside a package"

if command -v dpkg-deb >/dev/null; then
  (cd "$build" && cpack -G DEB -B "$folder/package" >/dev/null 2>&1) || fail "cpack"
  deb=$(ls "$folder"/package/*.deb 2>/dev/null | head -1)
  if [ -n "$deb" ]; then
    [ "$(dpkg-deb -f "$deb" Version)" == "$version" ] || fail "the package's version"
    dpkg-deb -x "$deb" "$folder/unpacked"
    check "$folder/unpacked" /usr "the package"
    [ -f "$folder/unpacked/usr/share/lintian/overrides/loxa" ] || fail "the package lacks its lintian override"
    [ -n "$(dpkg-deb -f "$deb" Depends)" ] || fail "the package has no Depends (dpkg-shlibdeps?)"
    if command -v lintian >/dev/null; then
      if ! report=$(lintian --fail-on error,warning "$deb" 2>&1); then
        fail "lintian on the package"
        echo "$report"
      fi
    fi
  else
    fail "no package was made"
  fi
fi

[ "$failures" -eq 0 ] && echo "ok: install and package"
exit $((failures > 0))
