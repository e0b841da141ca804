#!/usr/bin/env bash
# The two packages, made from this build by CPack. The workstation's: its
# files and its declared dependencies (dpkg-deb), lintian and
# desktop-file-validate on it, and its launcher run from the unpacked package
# against an empty home, with a stand-in for the program that tells where it
# was started. The database host's: its files, lintian without a warning, and
# its command run from the unpacked package as a dry run against the
# stand-in. Both, and their changelogs, carry the one release number. Nothing
# is installed system-wide.
#   test_package.sh <build folder> <source folder>
set -euo pipefail
BUILD="$1"
SRC="$2"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
fail() {
    echo "FAIL: $*" >&2
    exit 1
}

(cd "$BUILD" && cpack -G DEB -B "$tmp/dist" >/dev/null)
VERSION="$(cat "$SRC/VERSION")"
deb="$tmp/dist/tulmina_${VERSION}_amd64.deb"
server_deb="$tmp/dist/tulmina-server_${VERSION}_all.deb"
[ -f "$deb" ] && [ -f "$server_deb" ] || fail "the packages of $VERSION: $(ls "$tmp/dist")"

contents="$(dpkg-deb -c "$deb")"
for f in usr/bin/tulmina usr/lib/tulmina/tulmina usr/share/tulmina/DudoVezir.xls \
    usr/share/applications/tulmina.desktop usr/share/icons/hicolor/scalable/apps/tulmina.svg \
    usr/share/doc/tulmina/README.md usr/share/doc/tulmina/CHANGELOG.md \
    usr/share/doc/tulmina/copyright usr/share/tulmina/db-ca.crt \
    usr/share/tulmina/db-client.crt usr/share/tulmina/db-client.key; do
    grep -q " \./$f\$" <<<"$contents" || fail "the package lacks /$f"
done
depends="$(dpkg-deb -f "$deb" Depends)"
for d in libpq5 libreoffice-calc libqt6widgets6 libqt6sql6 libuno-cppu3; do
    grep -qE "(^|, )$d( |,|$)" <<<"$depends" || fail "no dependency on $d in: $depends"
done
# PostgreSQL is reached through libpq alone: no QtSql driver is needed for it.
! grep -q "libqt6sql6-psql" <<<"$depends" || fail "a dependency on the QtSql PostgreSQL driver: $depends"
[ "$(dpkg-deb -f "$deb" Recommends)" = "libreoffice-l10n-ru" ] ||
    fail "the Russian office is not recommended: $(dpkg-deb -f "$deb" Recommends)"
lintian --fail-on error "$deb" >"$tmp/lintian.txt" 2>&1 || fail "lintian: $(cat "$tmp/lintian.txt")"
# The manual page names the reporting server and the CA file the program reads.
dpkg-deb -x "$deb" "$tmp/man"
man_page="$(zcat "$tmp/man/usr/share/man/man1/tulmina.1.gz")"
for key in TULMINA_DB_ALIAS TULMINA_DB_CA_FILE; do
    value="$(sed -n "s/^$key:[A-Z]*=//p" "$BUILD/CMakeCache.txt")"
    grep -qF -- "$value" <<<"$man_page" || fail "the manual page does not name $key ($value)"
done
desktop-file-validate "$SRC/packaging/tulmina.desktop" || fail "desktop entry"

dpkg-deb -x "$deb" "$tmp/root"
launcher="$tmp/root/usr/bin/tulmina"
printf '#!/bin/sh\npwd > "$HOME/started-in"\n' >"$tmp/root/usr/lib/tulmina/tulmina"
home="$tmp/home"
mkdir "$home"
work="$home/Тулмина"

HOME="$home" "$launcher"
[ "$(cat "$home/started-in")" = "$work" ] || fail "started in $(cat "$home/started-in")"
for d in Station LogParam DudoVezir; do
    [ -d "$work/Tulmin/$d" ] || fail "no folder Tulmin/$d"
done
cmp -s "$work/Tulmin/DudoVezir/DudoVezir.xls" "$tmp/root/usr/share/tulmina/DudoVezir.xls" ||
    fail "the template was not copied"

echo "the user's own template" >"$work/Tulmin/DudoVezir/DudoVezir.xls"
HOME="$home" "$launcher"
[ "$(cat "$work/Tulmin/DudoVezir/DudoVezir.xls")" = "the user's own template" ] ||
    fail "a changed template was overwritten"

HOME="$home" TULMINA_WORKDIR="$tmp/elsewhere" "$launcher"
[ "$(cat "$home/started-in")" = "$tmp/elsewhere" ] || fail "TULMINA_WORKDIR not followed"
[ -f "$tmp/elsewhere/Tulmin/DudoVezir/DudoVezir.xls" ] || fail "no template in TULMINA_WORKDIR"

# A folder that cannot be made: the message box waits for the user, and the
# program is not started.
rm "$home/started-in"
status=0
HOME="$home" TULMINA_WORKDIR=/proc/tulmina QT_QPA_PLATFORM=offscreen \
    timeout 5 "$launcher" 2>"$tmp/err" || status=$?
[ "$status" = 124 ] || fail "the launcher ended ($status) instead of showing its message"
grep -q "Рабочая папка Тулмины не готова" "$tmp/err" || fail "message: $(cat "$tmp/err")"
[ ! -e "$home/started-in" ] || fail "the program was started"

# The database host's package.
server_contents="$(dpkg-deb -c "$server_deb")"
for f in usr/sbin/tulmina-server-install usr/share/tulmina-server/VERSION \
    usr/share/tulmina-server/helpers.sql usr/share/tulmina-server/advice.sql \
    $(cd "$SRC/server" && ls schema/*.sql upgrade/*.sql | sed 's|^|usr/share/tulmina-server/|') \
    usr/share/man/man8/tulmina-server-install.8.gz usr/share/doc/tulmina-server/ADMINISTRATION.md \
    usr/share/doc/tulmina-server/CHANGELOG.md usr/share/doc/tulmina-server/copyright \
    usr/share/doc/tulmina-server/changelog.gz; do
    grep -q " \./$f\$" <<<"$server_contents" || fail "the server package lacks /$f"
done
[ "$(dpkg-deb -f "$server_deb" Architecture)" = all ] || fail "the server package is not for all"
grep -q "postgresql-client" <<<"$(dpkg-deb -f "$server_deb" Depends)" ||
    fail "the server package does not depend on psql: $(dpkg-deb -f "$server_deb" Depends)"
lintian --fail-on error,warning "$server_deb" >"$tmp/lintian-server.txt" 2>&1 ||
    fail "lintian on the server package: $(cat "$tmp/lintian-server.txt")"

# One release number: the packages, their changelogs, the CHANGELOG and the
# manual pages.
dpkg-deb -x "$server_deb" "$tmp/server"
for unpacked in "$tmp/man" "$tmp/server"; do
    for changelog in "$unpacked"/usr/share/doc/*/changelog.gz; do
        top="$(zcat "$changelog" | head -n 1)"
        [[ "$top" == *"($VERSION)"* ]] || fail "$changelog begins with: $top"
    done
done
for d in "$deb" "$server_deb"; do
    [ "$(dpkg-deb -f "$d" Version)" = "$VERSION" ] || fail "$d is version $(dpkg-deb -f "$d" Version)"
done
[ "$(grep -m 1 '^## ' "$SRC/CHANGELOG.md")" = "## $VERSION" ] || fail "CHANGELOG.md does not begin with $VERSION"
zcat "$tmp/server/usr/share/man/man8/tulmina-server-install.8.gz" | grep -q "tulmina-server $VERSION" ||
    fail "the manual page is not of $VERSION"

# The command, run from where the package puts it, finds its SQL and its
# release: a dry run against the stand-in's reporting database.
source "$SRC/scripts/common.sh"
standin="$(cluster_dir pg)"
PGPASSWORD="$SUPER_PASSWORD" TULMINA_SERVICE_PASSWORD="$SERVICE_PASSWORD" TULMINA_BILLING_PASSWORD="$KNA_PASSWORD" \
    "$tmp/server/usr/sbin/tulmina-server-install" --check --billing-host 127.0.0.1 \
    --billing-port "$PG_PORT" --billing-ca "$standin/tls/ca.crt" \
    -- -h "$standin" -p "$PG_PORT" -U postgres -d report >"$tmp/check.out" 2>&1 ||
    fail "the packaged install: $(cat "$tmp/check.out")"
grep -q "would be ready for release $VERSION" "$tmp/check.out" || fail "the packaged install said: $(cat "$tmp/check.out")"
