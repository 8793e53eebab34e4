#!/usr/bin/env bash
# Memcheck over the library's test suite and over the tool on representative
# command lines (single file, list, -d -s, a LAZ file decoded by the threads,
# and the failures that end a run). Fails on any memory error and on any block
# definitely lost. A failed run unwinds and frees what it holds; memory still
# reachable when a library routine ends the process with exit(-1) (in the
# tests' forked children) is allowed, as it is not lost.
#
#   bash .ci/valgrind.sh
set -euo pipefail
cd "$(dirname "$0")/.."

missing=()
command -v valgrind >/dev/null || missing+=(valgrind)
command -v cmake >/dev/null || missing+=(cmake)
command -v g++ >/dev/null || missing+=(g++)
command -v make >/dev/null || missing+=(make)
[ -f /usr/include/gtest/gtest.h ] || missing+=(libgtest-dev)
if [ ${#missing[@]} -gt 0 ]; then
  (apt-get update -q && DEBIAN_FRONTEND=noninteractive apt-get install -y -q "${missing[@]}")
fi

b=build/valgrind
cmake -S . -B "$b" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARVIK_WERROR=ON -DTARVIK_BUILD_BENCH=OFF >/dev/null
cmake --build "$b" -j2 --target korvane_tests Tarvik make_sample

logs="$PWD/$b/valgrind-logs"
work="$PWD/$b/valgrind-work"
rm -rf "$logs" "$work"
mkdir -p "$logs" "$work"
memcheck=(valgrind --tool=memcheck --leak-check=full --show-leak-kinds=definite
          --errors-for-leak-kinds=definite --error-exitcode=99 --num-callers=30)

tarvik="$PWD/$b/Tarvik/Tarvik"
laz="$(cd .. && pwd)/shared/data/laz/gen-pdal-autzen_trim-c100.laz"
laz14="$(cd .. && pwd)/shared/data/laz14/loadersgl-pdrf8-1.4.laz"
sample="$PWD/$b/tools/make_sample"
(
  cd "$work"
  "$sample" s1.las --points 20000 --format 1 >/dev/null
  "$sample" s2.las --points 5000 --format 1 --seed 2 >/dev/null
  "$sample" f0.las --points 3000 --format 0 --minor 0 >/dev/null
  "$sample" c3.las --points 2000 --format 3 >/dev/null
  # LAS 1.3 and 1.4: the wave packet formats and extra bytes.
  "$sample" n13.las --points 2000 --minor 3 --format 5 >/dev/null
  "$sample" n14.las --points 3000 --minor 4 --format 10 --extra-bytes 3 >/dev/null
  printf 's1.las\ns2.las s1.las\n' >list.txt
  printf 's1.las f0.las\n' >mixed.txt
  printf 'garbage' >bad.las
  head -c 1000 s1.las >cut.las
  cp s2.las full.las
  mkdir -p full_stats.asc
  # LAZ: a sample of many small chunks, and the same with a chunk spoiled.
  if [ -f "$laz" ]; then
    cp "$laz" chunks.laz
    cp "$laz" spoiled.laz
    printf '\245\245\245\245\245\245\245\245' | dd of=spoiled.laz bs=1 seek=400000 conv=notrunc status=none
  fi
  # LAZ 1.4: layered chunks with colour, NIR and extra bytes, some layers skipped.
  if [ -f "$laz14" ]; then
    cp "$laz14" layered.laz
  fi
)

# Each line: the status the run must end with, then its arguments.
runs=(
  "0 s1.las"
  "0 s1.las -d -s"
  "0 list.txt -d -s"
  "0 f0.las -s"
  "0 c3.las -d"
  "0 n13.las -d"
  "0 n14.las -d -s"
  "0 -h"
  "255"
  "255 s1.las -d -d"
  "255 missing.las"
  "255 bad.las -s"
  "255 cut.las -d -s"
  "255 mixed.txt"
  "255 full.las -s -d"
)
if [ -f "$work/chunks.laz" ]; then
  runs+=("0 chunks.laz -d -s" "255 spoiled.laz -d")
fi
if [ -f "$work/layered.laz" ]; then
  runs+=("0 layered.laz" "0 layered.laz -d -s")
fi
failed=0
n=0
for line in "${runs[@]}"; do
  read -r want args <<<"$line"
  n=$((n + 1))
  set +e
  # shellcheck disable=SC2086 # the arguments are words
  (cd "$work" && "${memcheck[@]}" --log-file="$logs/tarvik-$n.log" "$tarvik" $args >/dev/null)
  status=$?
  set -e
  echo "Tarvik ${args:-(no arguments)}: status $status"
  if [ "$status" != "$want" ]; then
    echo "!! expected status $want (99 is a memcheck finding): $logs/tarvik-$n.log"
    failed=1
  fi
done

echo "== korvane_tests under memcheck"
# The address-space limit of this test leaves no room for memcheck itself.
set +e
(cd "$b/tests" && "${memcheck[@]}" --log-file="$logs/korvane-%p.log" ./korvane_tests \
  --gtest_filter=-Quicksort.HostileInputWithoutMemoryToSpare --gtest_brief=1)
status=$?
set -e
if [ "$status" != 0 ]; then
  echo "!! korvane_tests under memcheck: status $status"
  failed=1
fi

# Forked children write logs of their own; every log must be clean.
if grep -l -E "ERROR SUMMARY: [1-9]|definitely lost: [1-9]" "$logs"/*.log; then
  grep -h -E -B2 -A25 "Invalid|uninitialised|definitely lost in" "$logs"/*.log | head -120
  failed=1
fi
[ "$failed" = 0 ] && echo "memcheck: no error, no leak" || { echo "memcheck found faults"; exit 1; }
