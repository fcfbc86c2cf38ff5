#!/usr/bin/env bash
# Prints Kestrova's benchmark figures, one "NAME: value" line each on stdout (all of them, or only those
# named on the command line); what was measured and the raw readings go to stderr.
#
#   bench/run.sh                          every figure
#   bench/run.sh view_open_100k_ratio     only that one
#
# The benchmarks build in a Release folder of their own (build-bench/, or $KESTROVA_BENCH_BUILD), configured
# on first use; only the targets the requested figures need are built. Generated stores are kept in
# <build folder>/bench-data and reused.
#
# Figures:
#   view_open_100k_ratio   in-process opening of the unfiltered current view of 100,000 rows (OpenStore) plus
#                          a walk from first to last reading every field as text, divided by the time of the
#                          sqlite3 shell process running the same SELECT on the same file into /dev/null;
#                          medians of 5 runs of each side, taken in turns.
#   view_open_100k_rss_mb  VmRSS (after malloc_trim) of the main window shown over that 100,000-row view,
#                          minus the main window shown over an empty store, in MiB; one process.
#   filter_keystroke_100k_ratio
#                          one key typed into the main window's channel box (shown, over the unfiltered view of
#                          100,000 rows) that narrows the view to about 1% of them, from the key press until the
#                          event loop is idle again (view re-opened, grid reset, repainted), divided by the time
#                          of the sqlite3 shell process running the statement the window issued into /dev/null;
#                          medians of 7 runs of each side, taken in turns.
#   view_sort_100k_ratio   one click on the heading 速度 (fSpeed) of the main window's grid (shown, over the
#                          unfiltered view of 100,000 rows in fID order), from the press until the event loop is
#                          idle again (rows sorted, current record kept in sight, repainted), divided by the time of
#                          the sqlite3 shell process running "Select * from RecData order by fSpeed nulls last, fID;"
#                          (the same order) on the same file into /dev/null; medians of 7 runs of each side, taken
#                          in turns. The second click and a click on 频道名 (text) are printed on stderr.
#   run_missing_engine_100k_ratio
#                          with no media engine, a check run over the 100,000 rows of the unfiltered view in the
#                          main window (one slot), from the press of the check button until the run ends by
#                          itself, divided by the time of the sqlite3 shell process running the run's 200,000
#                          single-row updates (per row the claim and the store-back, autocommit) read from a script
#                          file; each side on a fresh copy of the store, one run each.
#   export_rebuild_100k_ratio
#                          a rebuild of the export preview pages over the unfiltered view of 100,000 rows (copy of
#                          the view's rows, then the pages) for TEXT one line per channel and for M3U8 split per
#                          group, both together, divided by the copy of the view's rows alone, twice; in process,
#                          medians of 7 rounds taken in turns.
#   export_save_100k_ratio
#                          saving the pages of those two schemes (501 files) in UTF-8 with the export writer over
#                          existing files, divided by the time of one sh process running one cat per file that
#                          copies the same bytes from scratch files onto the same targets; medians of 5 runs of
#                          each side, taken in turns.
#   export_best_100k_ratio
#                          an export keeping the 2 best OK sources of each of 20,000 channels (100,000 rows, each
#                          channel's five names written differently) from the unfiltered view (copy of the rows,
#                          channel keys and ranking, one M3U8 page), divided by the time of the sqlite3 shell
#                          process running a window query that ranks the same rows (row_number() per channel by
#                          height, width, speed, connect time) into /dev/null; medians of 5 runs taken in turns.
#   merge_100k_ratio       the merge of a generated TXT playlist of 100,000 sources in 500 groups ("group,#genre#"
#                          lines, then "channel,url" lines, every URL distinct) into an empty store: the main window
#                          (offscreen) and the import window with the list in its memo, from the press of the import
#                          button to the closing message, divided by the time of the sqlite3 shell process importing
#                          the same rows from CSV (.import into a temporary table, then one INSERT ... SELECT into
#                          RecData in one transaction) on an empty store with the real table and indexes; each run
#                          on a fresh store, medians of 5 runs of each side, taken in turns.
#   remerge_100k_ratio     the same list merged a second time into the store the first (untimed) merge filled, every
#                          source refused as a duplicate, divided by the same shell import; medians of 5 runs of
#                          each side, taken in turns.
#   merge_m3u_100k_ratio   the same 100,000 sources as an M3U list, each "#EXTINF" line carrying three attributes,
#                          tvg-id and tvg-logo (a logo URL with a query string and a comma; both kept per row in
#                          RecExtra) and group-title, merged into an empty store as merge_100k_ratio is, divided by
#                          the same shell import; medians of 5 runs of each side, taken in turns.
#   run_100_sources_vs_ideal_ratio
#                          a check run in the main window (offscreen) on the real engine over 100 loopback sources
#                          in a fixed shuffled order (60 playing a 320x240 H.264/AAC stream in real time, 20 on a
#                          refused port, 20 on a server that never answers), ten slots, time-out 10 s, from the
#                          press of the check button until the run ends by itself, divided by the ideal schedule:
#                          each playing source its stored connect time plus 2 s, a refused one nothing, a silent
#                          one the time-out, packed greedily into ten slots in view order; one run. No figure (exit
#                          1) when any source got another verdict than its kind's.
#   cli_run_100_sources_vs_ideal_ratio
#                          the same 100 sources on a fresh store checked by the process "kestrova-cli --store <store>
#                          check --threads 10 --timeout 10", from its start until it exits (engine loading included),
#                          divided by the same ideal schedule; one run. No figure when a verdict is unexpected.
#   cli_run_1000_sources_vs_ideal_ratio
#                          a server's list through kestrova-cli: 1,000 loopback sources in a fixed shuffled order
#                          (600 playing a 320x180 stream in real time, 200 refused, 100 silent, 100 answered "404 Not
#                          Found") checked by "kestrova-cli --store <store> check --threads 50 --timeout 10", from
#                          its start until it exits, divided by their ideal schedule at 50 slots (a 404 ideally
#                          takes no time, as a refused source); one run. No figure when a verdict is unexpected.
#   cli_run_1000_sources_rss_mb
#                          the same run: the peak resident memory of the kestrova-cli process (VmHWM), in MiB.
#   probe10_1080p_cpu_core_pct
#                          ten probe windows side by side on the real engine, each on a 1920x1080 H.264/AAC stream
#                          served in real time on loopback, each slot starting its next probe when one ends, for
#                          four rounds (40 probes): CPU time of the process from the first start to the last
#                          verdict, in percent of one core. The first round alone, which also grows the heap, is
#                          printed on stderr.
#   probe10_1080p_rss_mb   the same run: peak resident memory minus the resident memory before it, in MiB.
#   probe10_gui_stall_ms   the same run with three more sources that never answer: the longest gap between two
#                          turns of the GUI thread's event loop beyond its 10 ms probe timer, in ms.
#   probe10_hostile_hls_rss_mb
#                          ten probe windows side by side on the real engine (ten slots, time-out 10 s), each on an
#                          HLS playlist of 2,000,000 segments (some 56 MB of text; the segments are never served)
#                          served on loopback by a second process: the peak resident memory of the probing process
#                          (VmHWM, everything included), in MiB, read once every probe has its verdict and every
#                          engine is destroyed.
#   sheet_batch_speedup    spreadsheet export and import of 10,000 rows x 11 columns against a headless LibreOffice
#                          (started on a private profile and stopped by the benchmark), with one UNO round trip
#                          per cell divided by the program's batched cell transfer; one run of each.
#
# A new figure is one line in FIGURES (name, the targets it needs, the function that prints its value) and
# that function.
set -euo pipefail

ROOT="$(cd "$(dirname "$0")/.." && pwd)"
BUILD="${KESTROVA_BENCH_BUILD:-$ROOT/build-bench}"
DATA="$BUILD/bench-data"

# name | bench targets | value function
FIGURES=(
    "view_open_100k_ratio|bench_view_open|figure_view_open_ratio 100000"
    "view_open_100k_rss_mb|bench_view_rss|figure_view_open_rss 100000"
    "filter_keystroke_100k_ratio|bench_filter_keystroke|figure_filter_keystroke_ratio 100000"
    "view_sort_100k_ratio|bench_view_sort|figure_view_sort_ratio 100000"
    "sheet_batch_speedup|bench_sheet_batch_speedup|figure_sheet_batch_speedup 10000"
    "probe10_1080p_cpu_core_pct|bench_check_probe10|figure_probe10 cpu"
    "probe10_1080p_rss_mb|bench_check_probe10|figure_probe10 rss"
    "probe10_gui_stall_ms|bench_check_probe10|figure_probe10 stall"
    "probe10_hostile_hls_rss_mb|bench_check_probe10|figure_probe10 hostile"
    "run_missing_engine_100k_ratio|bench_check_run|figure_run_missing_engine_ratio 100000"
    "run_100_sources_vs_ideal_ratio|bench_check_sources|figure_run_sources_ratio"
    "cli_run_100_sources_vs_ideal_ratio|bench_check_sources kestrova-cli|figure_cli_run_sources_ratio"
    "cli_run_1000_sources_vs_ideal_ratio|bench_check_sources kestrova-cli|figure_cli_run_1000_sources ratio"
    "cli_run_1000_sources_rss_mb|bench_check_sources kestrova-cli|figure_cli_run_1000_sources rss"
    "export_rebuild_100k_ratio|bench_export|figure_export_rebuild_ratio 100000"
    "export_save_100k_ratio|bench_export|figure_export_save_ratio 100000"
    "export_best_100k_ratio|bench_export_best|figure_export_best_ratio 100000"
    "merge_100k_ratio|bench_merge|figure_merge_ratio merge 100000"
    "remerge_100k_ratio|bench_merge|figure_merge_ratio remerge 100000"
    "merge_m3u_100k_ratio|bench_merge|figure_merge_ratio merge_m3u 100000"
)

figure_view_open_ratio() {
    "$BUILD/bench_view_open" --rows "$1" --repeat 5 --data "$DATA"
}

figure_view_open_rss() {
    "$BUILD/bench_view_rss" --rows "$1" --data "$DATA"
}

figure_filter_keystroke_ratio() {
    "$BUILD/bench_filter_keystroke" --rows "$1" --repeat 7 --data "$DATA"
}

figure_view_sort_ratio() {
    "$BUILD/bench_view_sort" --rows "$1" --repeat 7 --data "$DATA"
}

figure_run_missing_engine_ratio() {
    "$BUILD/bench_check_run" --rows "$1" --data "$DATA"
}

figure_run_sources_ratio() {
    "$BUILD/bench_check_sources" --data "$DATA"
}

figure_cli_run_sources_ratio() {
    "$BUILD/bench_check_sources" --data "$DATA" --cli "$BUILD/kestrova-cli"
}

figure_cli_run_1000_sources() {
    "$BUILD/bench_check_sources" --data "$DATA" --cli "$BUILD/kestrova-cli" --sources 1000 --figure "$1"
}

figure_export_rebuild_ratio() {
    "$BUILD/bench_export" --figure rebuild --rows "$1" --repeat 7 --data "$DATA"
}

figure_export_save_ratio() {
    "$BUILD/bench_export" --figure save --rows "$1" --repeat 5 --data "$DATA" --scratch "$BUILD/bench-export-scratch"
}

figure_export_best_ratio() {
    "$BUILD/bench_export_best" --rows "$1" --repeat 5 --data "$DATA"
}

figure_merge_ratio() {
    "$BUILD/bench_merge" --figure "$1" --rows "$2" --groups 500 --repeat 5 --data "$DATA"
}

figure_probe10() {
    "$BUILD/bench_check_probe10" --figure "$1" --data "$DATA"
}

figure_sheet_batch_speedup() {
    "$BUILD/bench_sheet_batch_speedup" --rows "$1" --data "$DATA"
}

field() { # field <entry> <index>
    local IFS='|'
    local -a parts
    read -r -a parts <<<"$1"
    printf '%s' "${parts[$2]}"
}

# Which figures: all, or the named ones in the order given.
selected=()
if [ "$#" -eq 0 ]; then
    selected=("${FIGURES[@]}")
else
    for name in "$@"; do
        found=""
        for entry in "${FIGURES[@]}"; do
            if [ "$(field "$entry" 0)" = "$name" ]; then
                found="$entry"
                break
            fi
        done
        if [ -z "$found" ]; then
            echo "run.sh: unknown figure '$name'; known figures:" >&2
            for entry in "${FIGURES[@]}"; do echo "  $(field "$entry" 0)" >&2; done
            exit 2
        fi
        selected+=("$found")
    done
fi

targets=()
for entry in "${selected[@]}"; do
    for target in $(field "$entry" 1); do targets+=("$target"); done
done

if [ ! -f "$BUILD/build.ninja" ]; then
    cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release >&2
fi
cmake --build "$BUILD" --target "${targets[@]}" >&2

export QT_QPA_PLATFORM=offscreen
if [ -z "${XDG_RUNTIME_DIR:-}" ]; then
    XDG_RUNTIME_DIR="$(mktemp -d)"
    export XDG_RUNTIME_DIR
fi
mkdir -p "$DATA"

for entry in "${selected[@]}"; do
    name="$(field "$entry" 0)"
    read -r -a compute <<<"$(field "$entry" 2)"
    value="$("${compute[@]}")"
    echo "$name: $value"
done
