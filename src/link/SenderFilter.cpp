#include "link/SenderFilter.h"

#include "service/HostLookup.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace mvkl {

namespace asio = boost::asio;

namespace {

SenderFilter::Address unmapped(const SenderFilter::Address& address) {
    if (address.is_v6() && address.to_v6().is_v4_mapped())
        return asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6());
    return address;
}

bool isDigits(QStringView text) {
    return std::all_of(text.begin(), text.end(),
                       [](QChar c) { return c >= QLatin1Char('0') && c <= QLatin1Char('9'); });
}

} // namespace

SenderFilter::SenderFilter() : SenderFilter(&SenderFilter::resolveHost, &std::chrono::steady_clock::now) {}

SenderFilter::SenderFilter(Resolver resolver, Clock clock, LocalAddresses local)
    : m_resolver(std::move(resolver)), m_clock(std::move(clock)), m_local(std::move(local)) {}

bool SenderFilter::accepts(const QString& server, const Address& sender) {
    if (server.isEmpty())
        return true;
    const QString host = hostPart(server);
    std::uint64_t connection = 0;
    {
        std::lock_guard lock(m_mutex);
        const bool current = m_answered && host == m_host;
        if (current && m_clock() < m_renewAt)
            return matches(m_answer, sender);
        if (m_lookingUp)
            return current && !m_answer.addresses.empty() && matches(m_answer, sender);
        m_lookingUp = true;
        connection = m_connection;
    }

    Answer answer;
    QString reason;
    // Whatever happens here, the lookup must end, or every later datagram is dropped.
    try {
        answer.local = m_local();
        if (!host.isEmpty())
            answer.addresses = m_resolver(host);
    } catch (const std::exception& error) {
        reason = QString::fromLocal8Bit(error.what());
    } catch (...) {
        // No reason to tell; the host counts as not resolved.
    }
    const bool resolved = !answer.addresses.empty();
    const bool accepted = resolved && matches(answer, sender);

    Notice notice;
    {
        std::lock_guard lock(m_mutex);
        m_lookingUp = false;
        if (connection != m_connection)
            return accepted; // a restart came meanwhile: the next datagram looks up afresh
        m_host = host;
        m_answer = std::move(answer);
        m_answered = true;
        m_renewAt = m_clock() + (resolved ? std::chrono::steady_clock::duration(kRenewAfter)
                                          : std::chrono::steady_clock::duration(kRetryAfter));
        if (resolved || m_reported)
            return accepted;
        m_reported = true;
        notice = m_notice;
    }
    const QString text =
        QStringLiteral("Software › Servidor: no se puede resolver \"%1\"%2; se descartan los datagramas "
                       "recibidos hasta que se resuelva.")
            .arg(server, reason.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(reason));
    std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
    if (notice)
        notice(text);
    return accepted;
}

void SenderFilter::restart() {
    std::lock_guard lock(m_mutex);
    ++m_connection;
    m_answered = false;
    m_answer = {};
    m_reported = false;
}

void SenderFilter::setNotice(Notice notice) {
    std::lock_guard lock(m_mutex);
    m_notice = std::move(notice);
}

QString SenderFilter::hostPart(const QString& server) {
    const QString text = server.trimmed();
    if (text.startsWith(QLatin1Char('['))) {
        const qsizetype close = text.indexOf(QLatin1Char(']'));
        if (close < 0)
            return text;
        const QStringView rest = QStringView(text).mid(close + 1);
        if (rest.isEmpty() || (rest.startsWith(QLatin1Char(':')) && isDigits(rest.mid(1))))
            return text.mid(1, close - 1);
        return text;
    }
    // Two colons or more: an IPv6 literal, whose last group is no port.
    if (text.count(QLatin1Char(':')) == 1) {
        const qsizetype colon = text.indexOf(QLatin1Char(':'));
        if (isDigits(QStringView(text).mid(colon + 1)))
            return text.left(colon).trimmed();
    }
    return text;
}

std::vector<SenderFilter::Address> SenderFilter::resolveHost(const QString& host) {
    return resolveAny(hostPart(host).toStdString(), std::chrono::steady_clock::now() + kLookupLimit);
}

std::vector<SenderFilter::Address> SenderFilter::localAddresses() {
    std::vector<Address> addresses;
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0)
        return addresses;
    for (const ifaddrs* entry = list; entry; entry = entry->ifa_next) {
        if (!entry->ifa_addr)
            continue;
        if (entry->ifa_addr->sa_family == AF_INET) {
            const auto* in = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
            addresses.push_back(asio::ip::address_v4(ntohl(in->sin_addr.s_addr)));
        } else if (entry->ifa_addr->sa_family == AF_INET6) {
            const auto* in6 = reinterpret_cast<const sockaddr_in6*>(entry->ifa_addr);
            asio::ip::address_v6::bytes_type bytes;
            std::copy(std::begin(in6->sin6_addr.s6_addr), std::end(in6->sin6_addr.s6_addr), bytes.begin());
            addresses.push_back(asio::ip::address_v6(bytes, in6->sin6_scope_id));
        }
    }
    ::freeifaddrs(list);
    return addresses;
}

bool SenderFilter::sameHost(const Address& a, const Address& b) {
    const Address x = unmapped(a);
    const Address y = unmapped(b);
    if (x.is_loopback() && y.is_loopback())
        return true;
    if (x.is_v4() && y.is_v4())
        return x == y;
    if (x.is_v6() && y.is_v6())
        return x.to_v6().to_bytes() == y.to_v6().to_bytes();
    return false;
}

bool SenderFilter::matches(const Answer& answer, const Address& sender) {
    const auto isThisMachine = [&](const Address& address) {
        return unmapped(address).is_loopback() ||
               std::any_of(answer.local.begin(), answer.local.end(),
                           [&](const Address& local) { return sameHost(local, address); });
    };
    const bool senderIsThisMachine = isThisMachine(sender);
    return std::any_of(answer.addresses.begin(), answer.addresses.end(), [&](const Address& address) {
        return sameHost(address, sender) || (senderIsThisMachine && isThisMachine(address));
    });
}

} // namespace mvkl
