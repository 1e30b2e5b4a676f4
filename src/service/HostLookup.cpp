#include "service/HostLookup.h"

#include "service/HttpError.h"

#include <boost/asio/io_context.hpp>

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace mvkl {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using boost::system::error_code;
using Clock = std::chrono::steady_clock;

namespace {

// The resolver's answer, on a thread of its own; the caller waits for it
// until the deadline and no longer.
std::vector<tcp::endpoint> lookUp(const std::string& host, const std::string& service, std::optional<tcp> family,
                                  tcp::resolver::flags flags, Clock::time_point deadline) {
    struct Lookup {
        std::mutex mutex;
        std::condition_variable done;
        bool finished = false;
        error_code ec;
        std::vector<tcp::endpoint> endpoints;
    };
    auto lookup = std::make_shared<Lookup>();
    std::thread([lookup, host, service, family, flags] {
        asio::io_context context;
        tcp::resolver resolver(context);
        error_code ec;
        auto results =
            family ? resolver.resolve(*family, host, service, flags, ec) : resolver.resolve(host, service, flags, ec);
        std::vector<tcp::endpoint> endpoints;
        for (const auto& entry : results)
            endpoints.push_back(entry.endpoint());
        std::lock_guard lock(lookup->mutex);
        lookup->ec = ec;
        lookup->endpoints = std::move(endpoints);
        lookup->finished = true;
        lookup->done.notify_all();
    }).detach();

    std::unique_lock lock(lookup->mutex);
    if (!lookup->done.wait_until(lock, deadline, [&] { return lookup->finished; }))
        throw HttpError("resolve: time limit passed for " + host, HttpError::Kind::TimeLimit);
    if (lookup->ec)
        throw HttpError("resolve: " + host + ": " + lookup->ec.message(), HttpError::Kind::NameNotResolved);
    return lookup->endpoints;
}

} // namespace

std::vector<tcp::endpoint> resolveV4(const std::string& host, unsigned short port, Clock::time_point deadline) {
    error_code literalError;
    const auto literal = asio::ip::make_address_v4(host, literalError);
    if (!literalError)
        return {tcp::endpoint(literal, port)};

    auto endpoints = lookUp(host, std::to_string(port), tcp::v4(), tcp::resolver::numeric_service, deadline);
    if (endpoints.empty())
        throw HttpError("resolve: no IPv4 address for " + host, HttpError::Kind::NameNotResolved);
    return endpoints;
}

std::vector<asio::ip::address> resolveAny(const std::string& host, Clock::time_point deadline) {
    error_code literalError;
    const auto literal = asio::ip::make_address(host, literalError);
    if (!literalError)
        return {literal};

    std::vector<asio::ip::address> addresses;
    for (const auto& endpoint : lookUp(host, std::string(), std::nullopt, tcp::resolver::flags(), deadline)) {
        if (std::find(addresses.begin(), addresses.end(), endpoint.address()) == addresses.end())
            addresses.push_back(endpoint.address());
    }
    if (addresses.empty())
        throw HttpError("resolve: no address for " + host, HttpError::Kind::NameNotResolved);
    return addresses;
}

} // namespace mvkl
