#pragma once

// What is wrong with a configuration file, each problem at its place: file, line and column. The reader of
// every table (the service's own and the publishers') reports through one list, so that all of a file's
// problems are printed together and the file is refused as a whole.

#include <toml++/toml.h>

#include <string>
#include <vector>

namespace serve {

struct ConfigProblem {
    std::string file;
    int line = 0;
    int column = 0;
    std::string what;
    // "FILE:LINE:COLUMN: WHAT", as compilers put it, so an editor jumps to it.
    std::string text() const;
};

class ConfigProblems {
public:
    explicit ConfigProblems(std::string file) : m_file(std::move(file)) {}

    void add(const toml::source_region &where, std::string what);
    void add(const toml::node &node, std::string what) { add(node.source(), std::move(what)); }
    // A key of `table` that the reader does not know: "unknown key 'x' in [bus]".
    void unknownKey(const toml::key &key, const std::string &tableName);
    // "KEY must be TYPE", at the value.
    void wrongType(const toml::node &node, const std::string &key, const std::string &type);

    const std::vector<ConfigProblem> &list() const { return m_problems; }
    bool empty() const { return m_problems.empty(); }
    const std::string &file() const { return m_file; }

private:
    std::string m_file;
    std::vector<ConfigProblem> m_problems;
};

} // namespace serve
