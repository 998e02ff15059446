#!/usr/bin/env bash
# The edit-build cycle: how long a rebuild takes after one .cpp changes, and where the time goes
# (compiling the file, the library archive, each program linked again), beside a build with nothing
# to do, in the same run. The file gets a comment line at its end, compiled without ccache; the
# file is then put back as it was, with its old time stamp, so the tree stays built.
#
# Usage: bench/build-relink.sh [source file] [jobs]     (default: src/Plan/Planner.cpp, 3 jobs)
# Run it on a built tree (scripts/setup.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
file=${1:-src/Plan/Planner.cpp}
jobs=${2:-3}
build=build
[ -f "$build/build.ninja" ] || { echo "build/ is not configured: run scripts/setup.sh" >&2; exit 1; }

ninja -C "$build" -j "$jobs" >/dev/null # up to date first
noop_start=$(date +%s%N)
ninja -C "$build" -j "$jobs" >/dev/null
noop_ms=$(( ($(date +%s%N) - noop_start) / 1000000 ))

saved=$(mktemp)
cp -p "$file" "$saved"
restore() { cp -p "$saved" "$file"; rm -f "$saved"; }
trap restore EXIT
log_lines=$(wc -l < "$build/.ninja_log")
echo "// edit-build cycle $(date +%s%N)" >> "$file"
start=$(date +%s%N)
CCACHE_DISABLE=1 ninja -C "$build" -j "$jobs" >/dev/null
total_ms=$(( ($(date +%s%N) - start) / 1000000 ))
restore
trap - EXIT

echo "machine: $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg)"
echo "rebuild after editing $file, $jobs jobs: $total_ms ms   (a build with nothing to do: $noop_ms ms)"
# .ninja_log: start ms, end ms, mtime, output, hash
tail -n +"$((log_lines + 1))" "$build/.ninja_log" | awk -F'\t' '
  { d = $2 - $1; out = $4
    if (out ~ /\.o$/) { compiles++; compile += d; if (d > compileMax) compileMax = d }
    else if (out ~ /\.a$|\.so$/) { libs++; lib += d }
    else if (out ~ /\.(dwo|h|cpp|stamp)$|autogen|timestamp/) { other++ }
    else { links[++n] = d; link += d } }
  END {
    printf "compiled: %d file(s), %d ms (longest %d ms)\n", compiles, compile, compileMax
    printf "library archives: %d, %d ms\n", libs, lib
    if (n > 0) {
      # sort the link times
      for (i = 1; i <= n; i++) for (j = i + 1; j <= n; j++) if (links[j] < links[i]) { t = links[i]; links[i] = links[j]; links[j] = t }
      printf "programs linked again: %d, each %d-%d ms (median %d), %d ms in all\n", n, links[1], links[n], links[int((n + 1) / 2)], link
    }
  }'
