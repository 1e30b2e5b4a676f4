#pragma once

#include <QString>

namespace mvkl {

// Where outcome notices go (the tray balloon). Any thread; must not wait on
// the user-interface thread.
class BalloonSink {
public:
    virtual ~BalloonSink() = default;
    virtual void showBalloon(const QString& text) = 0;
};

} // namespace mvkl
