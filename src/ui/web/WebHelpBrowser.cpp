// The module mvkl_webview: the help window's browser over Qt WebEngine,
// loaded by loadHelpBrowser() when the help window is first shown.

#include "ui/HelpBrowser.h"

#include <QTimer>
#include <QVBoxLayout>
#include <QWebEngineLoadingInfo>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <QWebEngineView>

namespace mvkl {
namespace {

// A web view on an off-the-record profile without HTTP cache: nothing of the
// help page is written to disk, and each navigation fetches the page again.
class WebHelpBrowser : public HelpBrowser {
public:
    explicit WebHelpBrowser(QWidget* parent) : HelpBrowser(parent), m_profile(new QWebEngineProfile(this)) {
        m_profile->setHttpCacheType(QWebEngineProfile::NoCache);
        m_view = new QWebEngineView(this);
        m_view->setPage(new QWebEnginePage(m_profile, m_view));
        // No error page of the engine's own: the help shipped with the
        // program takes its place.
        m_view->settings()->setAttribute(QWebEngineSettings::ErrorPageEnabled, false);
        // The shipped help goes in a moment after the failure, once the engine
        // is done with the failed load.
        m_fallbackTimer.setSingleShot(true);
        m_fallbackTimer.setInterval(250);
        connect(&m_fallbackTimer, &QTimer::timeout, this, [this] { m_view->load(m_fallback); });
        connect(m_view->page(), &QWebEnginePage::loadingChanged, this, [this](const QWebEngineLoadingInfo& info) {
            if (info.url() != m_wanted || m_fallback.isEmpty())
                return;
            // A load cut short by the next one (net::ERR_ABORTED) is no failure.
            if (info.status() == QWebEngineLoadingInfo::LoadFailedStatus && info.errorCode() != -3)
                m_fallbackTimer.start();
            else if (info.status() == QWebEngineLoadingInfo::LoadSucceededStatus)
                m_fallbackTimer.stop();
        });
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(m_view);
        setFocusProxy(m_view);
    }
    ~WebHelpBrowser() override {
        // The page must go before the profile it was made with.
        delete m_view;
        delete m_profile;
    }

    void navigate(const QUrl& url, const QUrl& fallback) override {
        m_wanted = url;
        m_fallback = fallback;
        m_fallbackTimer.stop();
        m_view->load(url);
    }

private:
    QWebEngineProfile* m_profile;
    QWebEngineView* m_view = nullptr;
    QUrl m_wanted;          // the page asked for
    QUrl m_fallback;        // shown when it can't be loaded
    QTimer m_fallbackTimer; // loads m_fallback
};

} // namespace
} // namespace mvkl

extern "C" Q_DECL_EXPORT mvkl::HelpBrowser* mvklCreateHelpBrowser(QWidget* parent) {
    return new mvkl::WebHelpBrowser(parent);
}
