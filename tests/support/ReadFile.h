#pragma once

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace mvkl::test {

// The whole file, byte for byte; empty when it can't be read.
inline std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

} // namespace mvkl::test
