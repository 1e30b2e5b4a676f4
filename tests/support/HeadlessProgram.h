#pragma once

// mvkld as a child process, with XDG folders of its own under one home
// folder and neither DISPLAY nor WAYLAND_DISPLAY: the way a service manager
// starts it on a machine without a desktop. Brings the test program's one
// QCoreApplication with it.

#include "support/CoreApp.h"

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include <csignal>
#include <sys/stat.h>

namespace mvkl::test {

class HeadlessProgram {
public:
    struct Outcome {
        int status = -1; // -1: did not end in time, or crashed
        QString out;
        QString err;
    };

    HeadlessProgram(QString program, const std::filesystem::path& home) : m_program(std::move(program)) {
        for (const char* folder : {"config", "state", "run"})
            std::filesystem::create_directories(home / folder);
        ::chmod((home / "run").c_str(), 0700);
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.remove(QStringLiteral("DISPLAY"));
        environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
        const QString root = QString::fromStdString(home.string());
        environment.insert(QStringLiteral("HOME"), root);
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), root + QStringLiteral("/config"));
        environment.insert(QStringLiteral("XDG_STATE_HOME"), root + QStringLiteral("/state"));
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), root + QStringLiteral("/run"));
        environment.insert(QStringLiteral("LANG"), QStringLiteral("C.UTF-8"));
        m_process.setProcessEnvironment(environment);
    }
    ~HeadlessProgram() {
        if (m_process.state() == QProcess::NotRunning)
            return;
        signal(SIGTERM);
        if (!m_process.waitForFinished(10'000)) {
            m_process.kill();
            m_process.waitForFinished(5'000);
        }
    }
    HeadlessProgram(const HeadlessProgram&) = delete;
    HeadlessProgram& operator=(const HeadlessProgram&) = delete;

    // A one-shot command run to its end (30 s at most), `input` on its standard input.
    Outcome command(const QStringList& arguments, const QByteArray& input = {}) {
        QProcess process;
        process.setProcessEnvironment(m_process.processEnvironment());
        process.start(m_program, arguments);
        if (!process.waitForStarted(10'000))
            return {};
        process.write(input);
        process.closeWriteChannel();
        const bool ended = process.waitForFinished(30'000);
        Outcome outcome;
        outcome.out = QString::fromUtf8(process.readAllStandardOutput());
        outcome.err = QString::fromUtf8(process.readAllStandardError());
        if (ended && process.exitStatus() == QProcess::NormalExit)
            outcome.status = process.exitCode();
        return outcome;
    }

    // Starts it in the background (`run` unless told otherwise).
    bool start(const QStringList& arguments = {QStringLiteral("run")}) {
        m_err.clear();
        m_process.start(m_program, arguments);
        m_process.closeWriteChannel();
        return m_process.waitForStarted(10'000);
    }
    qint64 pid() const { return m_process.processId(); }
    void signal(int number) const {
        if (m_process.processId() > 0)
            ::kill(static_cast<pid_t>(m_process.processId()), number);
    }

    // Everything written on standard error so far.
    const QString& errorText() {
        m_err += QString::fromUtf8(m_process.readAllStandardError());
        return m_err;
    }
    // Until standard error holds `text` `count` times, or the time is up.
    bool waitForText(const QString& text, std::chrono::milliseconds timeout, qsizetype count = 1) {
        const auto end = std::chrono::steady_clock::now() + timeout;
        while (errorText().count(text) < count) {
            if (std::chrono::steady_clock::now() >= end || m_process.state() == QProcess::NotRunning)
                return errorText().count(text) >= count;
            m_process.waitForReadyRead(50);
        }
        return true;
    }
    // The exit status once it ended within `timeout`; empty otherwise or when it crashed.
    std::optional<int> waitForExit(std::chrono::milliseconds timeout) {
        if (!m_process.waitForFinished(static_cast<int>(timeout.count())) && m_process.state() != QProcess::NotRunning)
            return std::nullopt;
        errorText();
        if (m_process.exitStatus() != QProcess::NormalExit)
            return std::nullopt;
        return m_process.exitCode();
    }

private:
    QString m_program;
    QProcess m_process;
    QString m_err;
};

} // namespace mvkl::test
