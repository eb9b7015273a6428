# Sourced by the benchmark scripts: csv_row appends one measured value to the results file that
# bench/chart.py draws ($VESKNET_BENCH_CSV, else bench-results.csv at the top of the tree, where
# the scripts work), in the columns the benchmark programs write too (bench/BenchSupport.h).
#   csv_row BENCH CASE ROUND SIDE METRIC VALUE
csv_file=${VESKNET_BENCH_CSV:-$PWD/bench-results.csv}
case $csv_file in /*) ;; *) csv_file=$PWD/$csv_file ;; esac
csv_row() {
    [ -s "$csv_file" ] || echo "bench,case,round,side,metric,value" >"$csv_file"
    echo "$1,$2,$3,$4,$5,$6" >>"$csv_file"
}
