// A span of rows of an image, first..last in memory order; empty when last < first.
#pragma once

namespace inferno {

struct RowSpan {
  int first;
  int last;
  constexpr bool contains(int row) const { return row >= first && row <= last; }
};

}  // namespace inferno
