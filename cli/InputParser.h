#pragma once
// The command line as a list of whole tokens. Options are looked up by exact
// comparison wherever they stand; an option's value is the token after its
// first occurrence.

#include <string>
#include <vector>

class InputParser {
public:
    InputParser(int &argc, char **argv);
    ~InputParser();

    bool noCmdOption() const;
    bool cmdOptionExists(const std::string &option) const;
    const std::string &getCmdOption(const std::string &option) const;

    std::vector<std::string> tokens;
};
