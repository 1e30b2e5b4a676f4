#pragma once

#include "service/BalloonSink.h"
#include "service/BodyCopySink.h"
#include "service/QsoUploader.h"
#include "service/UploadSettings.h"

#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <mutex>
#include <vector>

namespace mvkl::test {

// Settings a test may change while threads read them; counts the reads.
class TestUploadSettings : public UploadSettingsSource {
public:
    explicit TestUploadSettings(UploadSettings settings = {}) : m_settings(std::move(settings)) {}
    UploadSettings uploadSettings() const override {
        ++m_reads;
        std::lock_guard lock(m_mutex);
        return m_settings;
    }
    void change(const std::function<void(UploadSettings&)>& edit) {
        std::lock_guard lock(m_mutex);
        edit(m_settings);
    }
    int reads() const { return m_reads; }

private:
    mutable std::mutex m_mutex;
    UploadSettings m_settings;
    mutable std::atomic<int> m_reads{0};
};

// A window's body copy that nobody reads.
class NoMemo : public BodyCopySink {
public:
    void setBodyCopy(const QString&) override {}
};

// Every balloon text, from any thread.
class RecordedBalloons : public BalloonSink {
public:
    void showBalloon(const QString& text) override {
        std::lock_guard lock(m_mutex);
        m_shown.push_back(text);
    }
    std::vector<QString> texts() const {
        std::lock_guard lock(m_mutex);
        return m_shown;
    }
    QStringList shown() const {
        std::lock_guard lock(m_mutex);
        return QStringList(m_shown.begin(), m_shown.end());
    }

private:
    mutable std::mutex m_mutex;
    std::vector<QString> m_shown;
};

// An upload that answers every post with `answer` and records what it was
// given; the edit only adds the operator's call before <eor>, as the real one
// does, so that a test sees it was done once.
class ScriptedUpload : public QsoUploader {
public:
    struct Post {
        QString record, aKey, aProfile, aServidor, aIndi;
    };
    QString answer = QStringLiteral("{\"status\":\"created\"}");
    bool retryable = false;                            // for a failed post
    std::function<void(const QString& record)> during; // runs inside the post

    QString editedRecord(const QString& raw, const QString& operador) override {
        std::lock_guard lock(m_mutex);
        ++m_edits;
        if (operador.isEmpty())
            return raw;
        const qsizetype eor = raw.lastIndexOf(QLatin1String("<eor>"), -1, Qt::CaseInsensitive);
        const QString field = QStringLiteral("<operator:") + QString::number(operador.size()) + u'>' + operador;
        return eor < 0 ? raw + field : QString(raw).insert(eor, field);
    }
    UploadOutcome post(const QString& record, const QString& aKey, const QString& aProfile, const QString& aServidor,
                       const QString& aIndi, QString* bodyCopy) override {
        {
            std::lock_guard lock(m_mutex);
            m_posts.push_back({record, aKey, aProfile, aServidor, aIndi});
        }
        if (during)
            during(record);
        if (bodyCopy)
            *bodyCopy = record;
        UploadOutcome outcome;
        outcome.answer = answer;
        outcome.record = record;
        outcome.delivered = answer.contains(QLatin1String("created"));
        if (!outcome.delivered) {
            outcome.retryable = retryable;
            outcome.reason = QStringLiteral("no enviado");
        }
        return outcome;
    }
    std::vector<Post> posts() const {
        std::lock_guard lock(m_mutex);
        return m_posts;
    }
    int edits() const {
        std::lock_guard lock(m_mutex);
        return m_edits;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<Post> m_posts;
    int m_edits = 0;
};

} // namespace mvkl::test
