#include "support/FakeFlrig.h"

#include "support/LoopbackHttpServer.h"

#include <QDomDocument>

#include <cmath>

namespace mvkl::test {

namespace {

// The answer documents, written the way flrig's server writes them.
class Answer {
public:
    Answer() {
        m_dom.appendChild(m_dom.createProcessingInstruction(QStringLiteral("xml"), QStringLiteral("version=\"1.0\"")));
        m_root = m_dom.createElement(QStringLiteral("methodResponse"));
        m_dom.appendChild(m_root);
    }

    static QByteArray nothing() { return Answer().withValue(QString()); }
    static QByteArray string(const QString& text) { return Answer().withValue(QStringLiteral("string"), text); }
    static QByteArray integer(long long value) {
        return Answer().withValue(QStringLiteral("i4"), QString::number(value));
    }
    static QByteArray list(const QStringList& items) {
        Answer a;
        QDomElement array = a.element(QStringLiteral("array"));
        QDomElement data = a.element(QStringLiteral("data"));
        array.appendChild(data);
        for (const QString& item : items)
            data.appendChild(a.value(QStringLiteral("string"), item));
        QDomElement value = a.element(QStringLiteral("value"));
        value.appendChild(array);
        return a.withParam(value);
    }
    static QByteArray fault(int code, const QString& text) {
        Answer a;
        QDomElement structure = a.element(QStringLiteral("struct"));
        const std::pair<QString, QDomElement> members[] = {
            {QStringLiteral("faultCode"), a.value(QStringLiteral("int"), QString::number(code))},
            {QStringLiteral("faultString"), a.value(QStringLiteral("string"), text)}};
        for (const auto& [name, value] : members) {
            QDomElement member = a.element(QStringLiteral("member"));
            QDomElement nameElement = a.element(QStringLiteral("name"));
            nameElement.appendChild(a.m_dom.createTextNode(name));
            member.appendChild(nameElement);
            member.appendChild(value);
            structure.appendChild(member);
        }
        QDomElement value = a.element(QStringLiteral("value"));
        value.appendChild(structure);
        QDomElement fault = a.element(QStringLiteral("fault"));
        fault.appendChild(value);
        a.m_root.appendChild(fault);
        return a.m_dom.toByteArray();
    }

private:
    QDomElement element(const QString& name) { return m_dom.createElement(name); }
    // <value><type>text</type></value>; an empty type: <value></value>.
    QDomElement value(const QString& type, const QString& text = {}) {
        QDomElement value = element(QStringLiteral("value"));
        if (type.isEmpty())
            return value;
        QDomElement typed = element(type);
        typed.appendChild(m_dom.createTextNode(text));
        value.appendChild(typed);
        return value;
    }
    QByteArray withValue(const QString& type, const QString& text = {}) { return withParam(value(type, text)); }
    QByteArray withParam(const QDomElement& value) {
        QDomElement params = element(QStringLiteral("params"));
        QDomElement param = element(QStringLiteral("param"));
        param.appendChild(value);
        params.appendChild(param);
        m_root.appendChild(params);
        return m_dom.toByteArray();
    }

    QDomDocument m_dom;
    QDomElement m_root;
};

// The text of the call's parameters, whatever their type.
QStringList paramsOf(const QDomElement& call) {
    QStringList params;
    const QDomElement list = call.firstChildElement(QStringLiteral("params"));
    for (QDomElement p = list.firstChildElement(QStringLiteral("param")); !p.isNull();
         p = p.nextSiblingElement(QStringLiteral("param")))
        params.append(p.firstChildElement(QStringLiteral("value")).text().trimmed());
    return params;
}

} // namespace

FakeFlrig::FakeFlrig() : FakeFlrig(State{}) {}

FakeFlrig::FakeFlrig(State state) : m_state(std::move(state)) {
    start();
}

FakeFlrig::~FakeFlrig() {
    stop();
}

void FakeFlrig::start() {
    stop();
    m_server = std::make_unique<LoopbackHttpServer>(
        LoopbackHttpServer::Family::V4, std::nullopt, m_port, [this](const RecordedRequest& request) {
            const QByteArray body = answer(QByteArray::fromStdString(request.body));
            return ScriptedAnswer{.bytes = httpAnswer(200, body.toStdString(), "Content-Type: text/xml\r\n")};
        });
    m_port = m_server->port();
}

void FakeFlrig::stop() {
    m_server.reset();
}

FakeFlrig::State FakeFlrig::state() const {
    std::lock_guard lock(m_mutex);
    return m_state;
}

void FakeFlrig::setState(State state) {
    std::lock_guard lock(m_mutex);
    m_state = std::move(state);
}

void FakeFlrig::setFault(const QString& method, const QString& faultString) {
    std::lock_guard lock(m_mutex);
    m_faults[method] = faultString;
}

void FakeFlrig::clearFaults() {
    std::lock_guard lock(m_mutex);
    m_faults.clear();
}

QStringList FakeFlrig::calls() const {
    std::lock_guard lock(m_mutex);
    return m_calls;
}

QByteArray FakeFlrig::answer(const QByteArray& request) {
    QDomDocument dom;
    if (!dom.setContent(request) || dom.documentElement().tagName() != QLatin1String("methodCall"))
        return Answer::fault(-32700, QStringLiteral("parse error"));
    const QDomElement call = dom.documentElement();
    const QString method = call.firstChildElement(QStringLiteral("methodName")).text().trimmed();
    const QStringList params = paramsOf(call);

    std::lock_guard lock(m_mutex);
    m_calls.append(method);
    for (const QString& key : {method, QString()}) {
        if (const auto fault = m_faults.find(key); fault != m_faults.end())
            return Answer::fault(1, fault->second);
    }

    State& s = m_state;
    std::int64_t& current = s.onB ? s.frequencyB : s.frequencyA;
    QString& currentMode = s.onB ? s.modeB : s.modeA;
    const QString param = params.value(0);
    bool numeric = false;
    const double number = param.toDouble(&numeric);
    auto needsNumber = [&] { return params.isEmpty() || !numeric; };

    if (method == QLatin1String("rig.get_vfo"))
        return Answer::string(QString::number(current));
    if (method == QLatin1String("rig.get_vfoA"))
        return Answer::string(QString::number(s.frequencyA));
    if (method == QLatin1String("rig.get_vfoB"))
        return Answer::string(QString::number(s.frequencyB));
    if (method == QLatin1String("rig.get_mode"))
        return Answer::string(currentMode);
    if (method == QLatin1String("rig.get_modeA"))
        return Answer::string(s.modeA);
    if (method == QLatin1String("rig.get_modeB"))
        return Answer::string(s.modeB);
    if (method == QLatin1String("rig.get_modes"))
        return Answer::list(s.modes);
    if (method == QLatin1String("rig.get_power"))
        return Answer::integer(s.powerWatts);
    if (method == QLatin1String("rig.get_split"))
        return Answer::integer(s.split ? 1 : 0);
    if (method == QLatin1String("rig.get_AB"))
        return Answer::string(s.onB ? QStringLiteral("B") : QStringLiteral("A"));

    const bool setsFrequency = method == QLatin1String("rig.set_vfo") || method == QLatin1String("rig.set_frequency") ||
                               method == QLatin1String("main.set_frequency");
    if (setsFrequency || method == QLatin1String("rig.set_vfoA") || method == QLatin1String("rig.set_vfoB")) {
        if (needsNumber())
            return Answer::fault(2, QStringLiteral("frequency expected"));
        (setsFrequency ? current : method.endsWith(u'A') ? s.frequencyA : s.frequencyB) = std::llround(number);
        return Answer::nothing();
    }
    if (method == QLatin1String("rig.set_mode") || method == QLatin1String("rig.set_modeA") ||
        method == QLatin1String("rig.set_modeB")) {
        if (!s.modes.contains(param))
            return Answer::fault(3, QStringLiteral("mode not available: ") + param);
        (method.endsWith(u'A') ? s.modeA : method.endsWith(u'B') ? s.modeB : currentMode) = param;
        return Answer::nothing();
    }
    if (method == QLatin1String("rig.set_power") || method == QLatin1String("rig.set_split")) {
        if (needsNumber())
            return Answer::fault(2, QStringLiteral("number expected"));
        if (method.endsWith(QLatin1String("power")))
            s.powerWatts = static_cast<int>(std::lround(number));
        else
            s.split = number != 0;
        return Answer::nothing();
    }
    if (method == QLatin1String("rig.set_AB")) {
        if (param != QLatin1String("A") && param != QLatin1String("B"))
            return Answer::fault(2, QStringLiteral("A or B expected"));
        s.onB = param == QLatin1String("B");
        return Answer::nothing();
    }
    return Answer::fault(-32601, QStringLiteral("unknown method name: ") + method);
}

} // namespace mvkl::test
