// Float work compiled with contraction allowed (-ffp-contract=fast), for the test of
// check_no_fused.cmake itself: the checker must name the fused multiply-add it becomes.
float contracted(float a, float b, float c) {
  return a * b + c;
}
