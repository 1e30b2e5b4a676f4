#pragma once

#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <chrono>
#include <string>
#include <vector>

namespace mvkl {

// Name lookups that give up at a deadline. The system's resolver runs on a
// thread of its own, so a resolver that hangs is abandoned at the deadline
// (its thread ends whenever the resolver returns) instead of holding the
// caller. A literal address needs no lookup and no thread. Failures throw
// HttpError: "resolve: time limit passed for <host>", "resolve: <host>:
// <reason>". Any thread.

// The IPv4 addresses of host, each with port. Also throws "resolve: no IPv4
// address for <host>".
std::vector<boost::asio::ip::tcp::endpoint> resolveV4(const std::string& host, unsigned short port,
                                                      std::chrono::steady_clock::time_point deadline);

// Every IPv4 and IPv6 address of host, without repeats, in the resolver's
// order; IPv6 answers count even where this machine has no IPv6 address. Also
// throws "resolve: no address for <host>".
std::vector<boost::asio::ip::address> resolveAny(const std::string& host,
                                                 std::chrono::steady_clock::time_point deadline);

} // namespace mvkl
