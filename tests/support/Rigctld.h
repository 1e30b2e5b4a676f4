#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <sys/types.h>

namespace mvkl::test {

// Hamlib's rigctld with its dummy rig (model 1), listening on 127.0.0.1 on a
// port that was free, for tests that talk to a real daemon. Started by the
// constructor, which waits (a few seconds at most) until it takes
// connections; ended by stop() or the destructor. One thread at a time.
//
//     MVKL_SKIP_WITHOUT_RIGCTLD();
//     Rigctld daemon;
//     ASSERT_TRUE(daemon.running());
class Rigctld {
public:
    // Whether a rigctld program is on the PATH.
    static bool installed();

    Rigctld();
    ~Rigctld();
    Rigctld(const Rigctld&) = delete;
    Rigctld& operator=(const Rigctld&) = delete;

    bool running() const { return m_pid > 0; }
    unsigned short port() const { return m_port; }

    // Ends the daemon (SIGTERM, then SIGKILL), and waits until it has gone.
    void stop();
    // Starts it again on the same port; whether it takes connections in time.
    bool start();

    // Sends command lines over a connection of its own, as another program
    // sharing the rig would, each with "+" before it (extended answers), and
    // gives everything answered, once every command's "RPRT" line has come
    // (or 3 s have passed). E.g. send({"S 1 VFOB", "I 14076000"}). Empty when
    // nothing answered.
    std::string send(const std::vector<std::string>& commands) const;

private:
    bool spawn();

    unsigned short m_port = 0;
    pid_t m_pid = -1;
};

} // namespace mvkl::test

#define MVKL_SKIP_WITHOUT_RIGCTLD()                                                                                    \
    do {                                                                                                               \
        if (!::mvkl::test::Rigctld::installed())                                                                       \
            GTEST_SKIP() << "rigctld is not installed (Debian: libhamlib-utils)";                                      \
    } while (false)
