# Whole-process timing for the benchmark scripts, sourced by them.
microseconds() {
  local start end
  start=$(date +%s%N)
  "$@" > /dev/null 2>&1
  end=$(date +%s%N)
  echo $(((end - start) / 1000))
}
median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
# The median of the samples gathered under a name (in the array `samples`).
median_of() { tr ' ' '\n' <<< "${samples[$1]}" | grep . | median; }
