#include "control/SingleCopy.h"

#include <QDir>
#include <QLocalSocket>

#include <cstdio>
#include <unistd.h>

namespace mvkl {

namespace {
const QByteArray kShow = QByteArrayLiteral("show\n");
const QByteArray kShown = QByteArrayLiteral("ok\n");
} // namespace

QString SingleCopy::defaultPath() {
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && QDir::isAbsolutePath(runtime))
        return QDir(runtime).filePath(QStringLiteral("mvkl.socket"));
    return QDir(QDir::tempPath()).filePath(QStringLiteral("mvkl-%1.socket").arg(::getuid()));
}

bool SingleCopy::askRunningCopy(const QString& path, int timeoutMs) {
    QLocalSocket socket;
    socket.connectToServer(path);
    if (!socket.waitForConnected(timeoutMs))
        return false; // no socket, or one nobody listens on any more
    socket.write(kShow);
    // A copy whose thread is busy answers late; it took the connection, so
    // it runs, and it will show its window once it gets to it.
    if (socket.waitForBytesWritten(timeoutMs) && socket.waitForReadyRead(timeoutMs))
        socket.readAll();
    return true;
}

SingleCopy::SingleCopy(const QString& path, QObject* parent) : QObject(parent), m_path(path) {
    m_server.setSocketOptions(QLocalServer::UserAccessOption);
    connect(&m_server, &QLocalServer::newConnection, this, &SingleCopy::answer);
}

bool SingleCopy::listen() {
    if (m_server.listen(m_path))
        return true;
    // Nobody answered there a moment ago: what is left is a dead copy's socket.
    if (m_server.serverError() == QAbstractSocket::AddressInUseError) {
        QLocalServer::removeServer(m_path);
        if (m_server.listen(m_path))
            return true;
    }
    std::fprintf(stderr, "mvkl: %s: %s\n", qPrintable(QDir::toNativeSeparators(m_path)),
                 qPrintable(m_server.errorString()));
    return false;
}

void SingleCopy::answer() {
    while (QLocalSocket* socket = m_server.nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
            if (!socket->canReadLine())
                return;
            if (socket->readLine() == kShow) {
                emit showRequested();
                socket->write(kShown);
            }
            socket->disconnectFromServer();
        });
    }
}

} // namespace mvkl
