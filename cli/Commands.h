// cli/Commands.h - the subcommands of vosgrave-cli.
//
// Each takes the arguments after its name and returns the exit status:
// 0 success, 1 when the input, a device or a recording fails (the recorder's
// message on stderr), 2 for bad usage (the message names the argument).
#pragma once

#include <string>
#include <vector>

inline constexpr int EXIT_OK = 0;
inline constexpr int EXIT_FAILED = 1;
inline constexpr int EXIT_USAGE = 2;

int RunSplit(const std::vector<std::string>& arguments);
int RunDevices(const std::vector<std::string>& arguments);
int RunListen(const std::vector<std::string>& arguments);
int RunRepair(const std::vector<std::string>& arguments);
int RunIndex(const std::vector<std::string>& arguments);
