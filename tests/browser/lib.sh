# What the browser tests share: playwright-core from npm (pinned in
# package-lock.json, checked against its hashes), and a class server started
# on a set, open to the network as in a classroom.
# Sourced by run and room, after scripts/lib/common.sh.
browser_here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
fail() { tamrel_say "FAILED: $*"; exit 1; }
# The tool's lines are read in English, whatever the machine's language;
# the browser's pages ask for their language themselves.
export LC_ALL=C.UTF-8

# The packages once per tree.
browser_packages() {
    local work=$1
    if ! cmp -s "$browser_here/package-lock.json" "$work/package-lock.json" || [[ ! -d $work/node_modules ]]; then
        cp "$browser_here/package.json" "$browser_here/package-lock.json" "$work/"
        (cd "$work" && npm ci --no-audit --no-fund >npm.log 2>&1) || { tail -n 20 "$work/npm.log"; fail "npm ci"; }
    fi
}

# Starts `TOOL serve` on SET in the background, its output in LOG; sets
# server_pid, server_url and server_token. The caller ends it.
start_server() {
    local tool=$1 set=$2 log=$3
    shift 3
    "$tool" serve --set "$set" --listen 0.0.0.0:0 "$@" >"$log" 2>&1 &
    server_pid=$!
    for _ in $(seq 100); do
        grep -q "teacher's token" "$log" && break
        kill -0 "$server_pid" 2>/dev/null || fail "the server did not start: $(cat "$log")"
        sleep 0.1
    done
    server_url=$(sed -n "s/^teacher's page: \(.*\)teacher$/\1/p" "$log")
    server_token=$(sed -n "s/^teacher's token: //p" "$log")
    [[ -n $server_url && -n $server_token ]] || fail "no address or token: $(cat "$log")"
}
