#pragma once

#include <chrono>
#include <memory>
#include <thread>

namespace mvkl::bench {

// A TCP relay on 127.0.0.1 that holds every chunk it passes for a fixed delay
// in each direction, so that a loopback server looks as far away as a real
// one (25 ms each way: a 50 ms round trip). Order and half-closes are kept.
// Runs on its own thread; the destructor stops it.
class DelayRelay {
public:
    DelayRelay(unsigned short targetPort, std::chrono::milliseconds oneWay);
    ~DelayRelay();
    DelayRelay(const DelayRelay&) = delete;
    DelayRelay& operator=(const DelayRelay&) = delete;

    unsigned short port() const { return m_port; }

private:
    struct Io;
    class Pipe;
    void accept();

    std::unique_ptr<Io> m_io;
    unsigned short m_targetPort;
    std::chrono::milliseconds m_delay;
    unsigned short m_port = 0;
    std::thread m_thread;
};

} // namespace mvkl::bench
