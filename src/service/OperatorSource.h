#pragma once

#include <QString>

namespace mvkl {

// Where the upload reads the operator's callsign, as it stands at the moment
// of the upload. Any thread; must never wait on the user-interface thread.
class OperatorSource {
public:
    virtual ~OperatorSource() = default;
    virtual QString operatorCall() const = 0;
};

} // namespace mvkl
