# Shared settings of the project's scripts; sourced, not run.
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD_DIR="$ROOT/build"
RUN_DIR="$ROOT/.run"
PG_PORT=55432
PG_BIN=/usr/lib/postgresql/15/bin
# The stand-in's accounts. The service account's name and password are also the
# program's compile-time defaults (CMakeLists.txt); keep both in step.
SERVICE_USER=tulmina_svc
SERVICE_PASSWORD=Kvarn_2008
SUPER_PASSWORD=tulmina-super
KNA_PASSWORD=kna-reader-2008
# The stand-in's CA certificate, which the program trusts (TULMINA_DB_CA_FILE).
CA_FILE="$RUN_DIR/tls/ca.crt"

# PostgreSQL refuses to run as root: then the server runs as the postgres user.
as_server() {
    if [ "$(id -u)" -eq 0 ]; then runuser -u postgres -- "$@"; else "$@"; fi
}

# The folder of a private cluster: .run/<name>, unless the server's user cannot
# reach the work tree (a clone under /root, say) or the socket path would be
# too long; then a folder of its own under /tmp named after the work tree.
cluster_dir() {
    local dir="$RUN_DIR/$1"
    local reachable=yes
    if [ "$(id -u)" -eq 0 ]; then
        mkdir -p "$RUN_DIR"
        runuser -u postgres -- test -x "$RUN_DIR" 2>/dev/null || reachable=no
    fi
    if [ "$reachable" = no ] || [ ${#dir} -gt 80 ]; then
        dir="/tmp/tulmina-$1-$(printf '%s' "$ROOT" | md5sum | cut -c1-12)"
    fi
    printf '%s\n' "$dir"
}
