/*
 * Walks the arguments with one index that only moves forward. The caller tries names in turn and,
 * after a match with Option, takes the value before trying another, because the name and the
 * attached value are kept from the latest match. The first "--" that is not an option's value is
 * passed over as soon as it is next, so Done and AtOperand need not look for it. The vector is
 * held by reference and must outlive the reader.
 */
#include "options/ArgumentReader.h"

#include <utility>

ArgumentReader::ArgumentReader(const std::vector<std::string>& arguments)
    : arguments(arguments)
{
    PassEndOfOptions();
}

void ArgumentReader::PassEndOfOptions()
{
    if (!optionsEnded && !Done() && arguments[index] == "--") {
        optionsEnded = true;
        ++index;
    }
}

bool ArgumentReader::Option(std::string_view name)
{
    if (Done() || optionsEnded)
        return false;
    const std::string_view argument = arguments[index];
    if (!argument.starts_with(name))
        return false;
    // What follows the name decides: "--prefix" is not "--pre", while "--pre=" is, with an empty
    // value rather than none.
    const std::string_view rest = argument.substr(name.size());
    if (!rest.empty() && rest[0] != '=')
        return false;
    takenOption = name;
    attachedValue.reset();
    ++index;
    if (rest.empty())
        return true; // the value, if it takes one, is the next argument as it is, "--" too
    attachedValue = std::string(rest.substr(1));
    PassEndOfOptions();
    return true;
}

std::string ArgumentReader::Value()
{
    if (attachedValue)
        return *std::exchange(attachedValue, std::nullopt);
    if (Done())
        throw UsageError(takenOption + ": needs a value");
    std::string value = arguments[index++];
    PassEndOfOptions();
    return value;
}

bool ArgumentReader::Flag(std::string_view name)
{
    if (!Option(name))
        return false;
    if (attachedValue)
        throw UsageError(takenOption + ": takes no value");
    // Option left a following "--" alone in case it was a value; a flag has none, so here it ends
    // the options.
    PassEndOfOptions();
    return true;
}

bool ArgumentReader::AtOperand() const
{
    if (Done())
        return false;
    const std::string& argument = arguments[index];
    return optionsEnded || argument == "-" || !argument.starts_with('-');
}

std::string ArgumentReader::Operand()
{
    // Not to be called when Done: the index is not checked.
    std::string operand = arguments[index++];
    PassEndOfOptions();
    return operand;
}
