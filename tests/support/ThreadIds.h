#pragma once

// The ids of this process's threads, to tell which threads a piece of code started.

#include <dirent.h>

#include <set>
#include <string>

namespace mvkl::test {

inline std::set<std::string> threadIds() {
    std::set<std::string> ids;
    if (DIR* dir = opendir("/proc/self/task")) {
        while (const dirent* entry = readdir(dir)) {
            if (entry->d_name[0] != '.')
                ids.insert(entry->d_name);
        }
        closedir(dir);
    }
    return ids;
}

} // namespace mvkl::test
