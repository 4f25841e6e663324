// options/ArgumentReader.h - a command line's arguments, read as command-line
// tools read theirs: "--name value" and "--name=value" alike, "--" ends the options,
// and "-" alone is an operand (standard input).
#pragma once

#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

// Bad usage; the message names the argument.
class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class ArgumentReader {
public:
    explicit ArgumentReader(const std::vector<std::string>& arguments);

    [[nodiscard]] bool Done() const { return index >= arguments.size(); }

    // True, and past the option's name, when the next argument is the option
    // name, alone or as "name=value"; its value is then to be taken with Value.
    bool Option(std::string_view name);
    // The value of the option just taken: what follows its "=", or else the
    // next argument whatever it looks like ("--limit -30dB"). Throws
    // UsageError when there is none.
    std::string Value();
    // True, and past it, when the next argument is the flag name; throws
    // UsageError when it carries a value.
    bool Flag(std::string_view name);

    // The next argument is no option: it does not start with '-', is "-"
    // alone, or comes after "--".
    [[nodiscard]] bool AtOperand() const;
    std::string Operand();
    // The next argument as it was given, for the message that says it is unknown.
    [[nodiscard]] const std::string& Next() const { return arguments[index]; }

private:
    void PassEndOfOptions();

    const std::vector<std::string>& arguments;
    std::size_t index = 0;
    bool optionsEnded = false;
    std::string takenOption;
    std::optional<std::string> attachedValue;
};
