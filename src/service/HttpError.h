#pragma once

#include <stdexcept>

namespace mvkl {

// Any failed request: no host, name not resolved, refused or broken
// connection, time limit passed, malformed answer, or a status outside
// 200-299 (its body read and dropped; redirects are never followed; 1xx
// answers before the real one are skipped, 101 fails). The connection is
// closed after any failure. what() names the step that failed.
class HttpError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

} // namespace mvkl
