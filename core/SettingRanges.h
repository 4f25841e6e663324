// core/SettingRanges.h - the one table of user settings with a numeric range.
// LoadDefaults, the Setup dialog's controls and the command-line options all
// take their limits and defaults from here, so they cannot drift apart.
#pragma once

struct SettingRange {
    const char* name; // as the command-line option spells it
    int minimum;
    int maximum;
    int defaultValue;

    constexpr bool contains(int value) const { return value >= minimum && value <= maximum; }
};

inline constexpr SettingRange LIMIT_RANGE { "limit", 0, 100, 50 };
inline constexpr SettingRange PRE_SECONDS_RANGE { "pre", 0, 5, 1 };
inline constexpr SettingRange POST_SECONDS_RANGE { "post", 1, 5, 1 };
