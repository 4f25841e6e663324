// fuzz/FuzzFailure.h - how a fuzz target reports a fault it found.
#pragma once

#include <string>

// Once, from LLVMFuzzerInitialize: keeps the standard error the fuzzer started
// with, so that Fail and the sanitizers' reports still reach it while a run
// sends the tool's own standard error elsewhere.
void KeepStandardErrorForFailures();

// Prints the problem there and aborts, which the fuzzer reports with the
// input that did it.
[[noreturn]] void Fail(const std::string& problem);
