#include "rig/RigChoice.h"

#include "rig/FlrigRig.h"
#include "rig/RigctldRig.h"

namespace mvkl {

namespace {

const QString kDefaultHost = QStringLiteral("127.0.0.1");

unsigned short defaultPort(RigKind kind) {
    switch (kind) {
    case RigKind::Rigctld:
        return 4532;
    case RigKind::Flrig:
        return 12345;
    case RigKind::Off:
        break;
    }
    return 0;
}

std::optional<unsigned short> portFrom(const QString& text) {
    if (text.isEmpty() || text.size() > 5)
        return std::nullopt;
    for (QChar c : text) {
        if (c < u'0' || c > u'9')
            return std::nullopt;
    }
    const int port = text.toInt();
    if (port < 1 || port > 65535)
        return std::nullopt;
    return static_cast<unsigned short>(port);
}

} // namespace

RigKind rigKindFromSetting(const QString& value) {
    const QString kind = value.trimmed().toLower();
    if (kind == QLatin1String("rigctld"))
        return RigKind::Rigctld;
    if (kind == QLatin1String("flrig"))
        return RigKind::Flrig;
    return RigKind::Off;
}

std::optional<RigAddress> rigAddressFromSetting(RigKind kind, const QString& value) {
    if (kind == RigKind::Off)
        return RigAddress{};
    const QString text = value.trimmed();
    QString host = text;
    QString port;
    bool hasPort = false;
    if (text.startsWith(u'[')) {
        const qsizetype close = text.indexOf(u']');
        if (close < 0)
            return std::nullopt;
        host = text.mid(1, close - 1);
        const QString rest = text.mid(close + 1);
        if (!rest.isEmpty()) {
            if (!rest.startsWith(u':'))
                return std::nullopt;
            hasPort = true;
            port = rest.mid(1);
        }
    } else if (text.count(u':') == 1) {
        const qsizetype colon = text.indexOf(u':');
        host = text.left(colon);
        port = text.mid(colon + 1);
        hasPort = true;
    } // else a host alone, or an IPv6 address without brackets

    RigAddress address{host.trimmed().isEmpty() ? kDefaultHost : host.trimmed(), defaultPort(kind)};
    if (hasPort) {
        const auto number = portFrom(port.trimmed());
        if (!number)
            return std::nullopt;
        address.port = *number;
    }
    return address;
}

std::unique_ptr<Rig> makeRig(RigKind kind, const RigAddress& address, RigLimits limits) {
    switch (kind) {
    case RigKind::Rigctld:
        return std::make_unique<RigctldRig>(address.host, address.port, limits);
    case RigKind::Flrig:
        return std::make_unique<FlrigRig>(address.host, address.port, limits);
    case RigKind::Off:
        break;
    }
    return nullptr;
}

} // namespace mvkl
