/*
 * Copies the program's arguments into a token list once, then answers each option query by a
 * linear search that compares whole tokens.
 */
#include "cli/InputParser.h"

#include <algorithm>

namespace {

// Returned for an option that is absent or stands last; built on first use.
const std::string &EmptyString()
{
    static const std::string empty_string;
    return empty_string;
}

} // namespace

InputParser::InputParser(int &argc, char **argv)
{
    // Starts at 1 so argv[0], the program name, is never taken as an option.
    for (int i = 1; i < argc; i++)
        tokens.push_back(std::string(argv[i]));
}

InputParser::~InputParser() = default;

bool InputParser::noCmdOption() const
{
    return tokens.empty();
}

bool InputParser::cmdOptionExists(const std::string &option) const
{
    return std::find(tokens.begin(), tokens.end(), option) != tokens.end();
}

const std::string &InputParser::getCmdOption(const std::string &option) const
{
    auto it = std::find(tokens.begin(), tokens.end(), option);
    // The pre-increment steps from the option to its value; the reference returned points into
    // tokens, so it stays valid only while the parser lives.
    if (it != tokens.end() && ++it != tokens.end())
        return *it;
    return EmptyString();
}
