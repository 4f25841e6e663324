// cli/SplitInputs.h - split over several inputs, side by side, each in a split of its own.
//
// The recorder's state is one per process, so each input is split by this
// program run again on it alone ("split OPTIONS -q -- INPUT"), up to jobs at
// a time, in the order given. Each line a split prints is passed on whole, on
// the stream it was printed on: one input's lines keep their order, and no
// line mixes with another's. A failed input stops none of the others. A
// request to stop is passed to every split running, which closes its open
// recording complete, and no further split starts.
#pragma once

#include <string>
#include <vector>

// Set in the environment of each split of one of several inputs, which then
// leaves the day pages to the caller.
inline constexpr const char* PAGES_WRITTEN_BY_CALLER = "VOSGRAVE_SPLIT_PAGES_BY_CALLER";

// Runs one split of program per input with childArguments before "--" and
// the input. The worst exit status of them, 2 over 1 over 0 (a split that
// could not start, or was ended by a signal it did not catch, counts as 1);
// 128 + N when stopped by request N. Then the pages of every day under
// outDirectory, once. With progress, a line on a terminal
// counts the inputs done and the bytes they held.
[[nodiscard]] int SplitInputsSideBySide(const std::string& program,
    const std::vector<std::string>& childArguments, const std::vector<std::string>& inputs,
    const std::string& outDirectory, unsigned jobs, bool progress);
