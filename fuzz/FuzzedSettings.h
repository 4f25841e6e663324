// fuzz/FuzzedSettings.h - the gate's settings for one fuzz input, picked from its bytes.
//
// Taken from a hash of the whole input rather than from bytes of their own, so
// that every input is an audio file as it stands (the seed corpus is plain
// files) and an input the fuzzer reports reproduces from that file alone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "options/GateOptions.h"

// Every option within its range; outDirectory as given.
[[nodiscard]] GateOptions FuzzedGateOptions(
    const std::uint8_t* bytes, std::size_t byteCount, std::string outDirectory);

// The same as the tool's command-line arguments.
[[nodiscard]] std::vector<std::string> GateArguments(const GateOptions& options);
