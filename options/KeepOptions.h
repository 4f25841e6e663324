// options/KeepOptions.h - keeping the disk, as command-line options of the
// tray program and of listen: --keep-days N and --keep-free SIZE.
#pragma once

#include "files/DiskKeeping.h"
#include "options/ArgumentReader.h"

// The kept days, from 1 (today and yesterday) up to about a century.
inline constexpr int KEEP_DAYS_MINIMUM = 1;
inline constexpr int KEEP_DAYS_MAXIMUM = 36500;

// When the reader is at --keep-days or --keep-free, stores it in rule, moves
// past it and returns true; false for any other argument. Throws UsageError,
// naming the option, for a missing or bad value: --keep-days outside its
// range, --keep-free neither a size in bytes (a whole number, K, M, G or T
// after it for powers of 1024) above 0 nor a percentage from 1% to 99%.
bool TakeKeepOption(ArgumentReader& reader, KeepRule& rule);

// The options' lines for --help.
const char* KeepOptionsHelp();
