#!/usr/bin/env bash
# Builds the libFuzzer targets (preset "fuzz": clang, ASan, UBSan) and runs
# each for a bounded time from seeds made by the project's own code. Any
# crash, sanitizer report, leak, timeout or failed check fails the script;
# the input that caused it is kept in build/fuzz/findings/.
#
#   bash .ci/fuzz.sh                    every target, 50 s each
#   FUZZ_SECONDS=3600 bash .ci/fuzz.sh tarvik_run    one target, an hour
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${FUZZ_SECONDS:-50}
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(check_las tarvik_run tarvik_list update_header quicksort laz_decode)

# libFuzzer comes with clang's runtime package; a fresh machine may lack both.
missing=()
command -v cmake >/dev/null || missing+=(cmake)
command -v make >/dev/null || missing+=(make)
command -v clang++ >/dev/null || missing+=(clang)
ls /usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a >/dev/null 2>&1 ||
  missing+=(libclang-rt-14-dev)
if [ ${#missing[@]} -gt 0 ]; then
  (apt-get update -q && DEBIAN_FRONTEND=noninteractive apt-get install -y -q "${missing[@]}")
fi

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz

out=build/fuzz
rm -rf "$out/seeds" "$out/findings"
mkdir -p "$out/findings"
# The whole run is seeded besides with LAS 1.3 and 1.4 files of every point
# format, a few points each, some with extra bytes, and with the small public
# LAS 1.3/1.4 samples; make_seeds adds copies of each that break one rule.
newer=()
mkdir -p "$out/newer"
for minor in 3 4; do
  last=5
  [ "$minor" = 4 ] && last=10
  for format in $(seq 0 "$last"); do
    f="$out/newer/1.$minor-f$format.las"
    "$out/tools/make_sample" "$f" --points 6 --minor "$minor" --format "$format" \
      --extra-bytes $((format % 3 * 2)) --seed "$format"
    newer+=("$f")
  done
done
las14_samples=${LAS14_SAMPLES:-../shared/data/las14}
if [ -d "$las14_samples" ]; then
  while IFS= read -r f; do newer+=("$f"); done \
    < <(find "$las14_samples" -maxdepth 1 -name '*.las' -size -64k | sort)
fi
"$out/fuzz/make_seeds" "$out/seeds" "${newer[@]}"
# The LAZ target is seeded with the codec's fixtures, and with the public LAZ
# samples that are small enough to mutate quickly, where they are.
cp tests/laz/data/*.laz "$out/seeds/laz_decode/"
laz_samples=${LAZ_SAMPLES:-../shared/data/laz}
if [ -d "$laz_samples" ]; then
  find "$laz_samples" -maxdepth 1 -name '*.laz' -size -64k -exec cp {} "$out/seeds/laz_decode/" \;
  # Whole runs of Tarvik on LAZ files too.
  find "$laz_samples" -maxdepth 1 -name '*.laz' -size -64k -exec cp {} "$out/seeds/tarvik_run/" \;
fi
# And the LAZ 1.3/1.4 samples: layered chunks of every LAS 1.4 item, COPC;
# for the codec and for whole runs, which decode only the layers they count.
laz14_samples=${LAZ14_SAMPLES:-../shared/data/laz14}
if [ -d "$laz14_samples" ]; then
  find "$laz14_samples" -maxdepth 1 -name '*.laz' -size -64k -exec cp {} "$out/seeds/laz_decode/" \; \
    -exec cp {} "$out/seeds/tarvik_run/" \;
fi

failed=()
for t in "${targets[@]}"; do
  corpus="$out/corpus/$t"
  log="$out/findings/$t.log"
  mkdir -p "$corpus"
  echo "== fuzz $t for $seconds s"
  # -timeout: a run of any of these on a few kilobytes takes milliseconds,
  # so ten seconds is a hang. Leaks are reported as findings.
  if "$out/fuzz/${t}_fuzz" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
      -detect_leaks=1 -print_final_stats=1 -artifact_prefix="$out/findings/$t-" \
      "$corpus" "$out/seeds/$t" >"$log" 2>&1; then
    grep -E "^stat::number_of_executed_units|^Done" "$log" || true
  else
    echo "!! $t: finding (log $log)"
    grep -E -A 30 "ERROR|FUZZ FINDING|runtime error" "$log" | head -60 || tail -40 "$log"
    failed+=("$t")
  fi
done

if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzzing found faults in: ${failed[*]}"
  exit 1
fi
echo "fuzzing: no finding"
