#pragma once

#include <QString>

namespace mvkl {

// Where the window keeps the body of the latest upload (never shown). Any thread.
class BodyCopySink {
public:
    virtual ~BodyCopySink() = default;
    virtual void setBodyCopy(const QString& body) = 0;
};

} // namespace mvkl
