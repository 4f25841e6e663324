/*
 * Hashes the whole input to 64 bits and spends that number one choice at a time: each takes a
 * remainder, then divides the hash by the number of alternatives, leaving the rest for the next.
 * FuzzedGateOptions makes the choices and GateArguments spells them out as arguments. The order of
 * the picks is part of the mapping: moving, adding or widening one changes the later settings for
 * the same input.
 */
#include "fuzz/FuzzedSettings.h"

#include "core/RecorderState.h"
#include "core/SettingRanges.h"

namespace {

// FNV-1a, 64 bits.
std::uint64_t HashOf(const std::uint8_t* bytes, std::size_t byteCount)
{
    std::uint64_t hash = 0xcbf29ce484222325;
    for (std::size_t i = 0; i < byteCount; ++i)
        hash = (hash ^ bytes[i]) * 0x100000001b3;
    return hash;
}

// A value of range from the next bits of hash.
int Pick(const SettingRange& range, std::uint64_t& hash)
{
    // Both ends count: a range of 0 to 10 has a span of 11, so a hash of 25 gives 3 and leaves 2.
    // A maximum just below the minimum would make this a division by zero.
    const auto span = static_cast<std::uint64_t>(range.maximum - range.minimum + 1);
    const int value = range.minimum + static_cast<int>(hash % span);
    hash /= span;
    return value;
}

bool PickFlag(std::uint64_t& hash)
{
    const bool flag = hash % 2 != 0;
    hash /= 2;
    return flag;
}

}

GateOptions FuzzedGateOptions(const std::uint8_t* bytes, std::size_t byteCount, std::string outDirectory)
{
    std::uint64_t hash = HashOf(bytes, byteCount);
    GateOptions options;
    options.outDirectory = std::move(outDirectory);
    options.mode = PickFlag(hash) ? SignalToNoise : Peak;
    options.limit = Pick(LIMIT_RANGE, hash);
    options.preSeconds = Pick(PRE_SECONDS_RANGE, hash);
    options.postSeconds = Pick(POST_SECONDS_RANGE, hash);
    options.filterOn = PickFlag(hash);
    options.highQuality = PickFlag(hash);
    // WAV, the recorder's own writer, half the time; the encoders the rest.
    constexpr RecordingFormat FORMATS[]
        = { RecordingFormat::Wave, RecordingFormat::Wave, RecordingFormat::Flac, RecordingFormat::Opus };
    options.format = FORMATS[hash % 4];
    hash /= 4;
    return options;
}

std::vector<std::string> GateArguments(const GateOptions& options)
{
    std::vector<std::string> arguments { "--out", options.outDirectory, "--mode",
        options.mode == Peak ? "peak" : "sn", "--limit", std::to_string(options.limit), "--pre",
        std::to_string(options.preSeconds), "--post", std::to_string(options.postSeconds) };
    if (options.filterOn)
        arguments.push_back("--filter");
    if (options.highQuality)
        arguments.push_back("--high-quality");
    arguments.push_back("--format");
    arguments.emplace_back(FormatName(options.format));
    return arguments;
}
