#pragma once

#include <QObject>

#include <memory>

namespace mvkl {

class ActivitySource;

// Brings the activity source's change calls, which come on any thread, to
// the user-interface thread: one changed() for a burst of them. The source
// must outlive the watch.
class ActivityWatch : public QObject {
    Q_OBJECT
public:
    explicit ActivityWatch(ActivitySource& source, QObject* parent = nullptr);
    ~ActivityWatch() override;

signals:
    void changed();

private:
    struct Relay;
    void deliver();

    ActivitySource& m_source;
    std::shared_ptr<Relay> m_relay;
};

} // namespace mvkl
