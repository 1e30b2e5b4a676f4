#pragma once

#include "control/TrayLook.h"
#include "service/BalloonSink.h"
#include "ui/TrayArea.h"

#include <QObject>
#include <QString>

#include <cstddef>
#include <memory>

class QMenu;

namespace mvkl {

// The balloon text as passed to the notification area: its first 255 characters.
QString balloonText(const QString& text);

// The program's tray icon with its "Mostrar" / "Actividad" / "Cerrar" menu
// and its balloons. Lives on the user-interface thread; showBalloon() may be called
// from any thread and never waits.
class TrayIcon : public QObject, public BalloonSink {
    Q_OBJECT
public:
    explicit TrayIcon(std::unique_ptr<TrayArea> area, QObject* parent = nullptr);
    ~TrayIcon() override;

    // Shows the icon; it then stays shown.
    void show();
    bool isShown() const;
    bool isAvailable() const;

    // Title "MVKLink", information icon, 5000 ms; nothing is seen while the
    // icon is not shown. Each call shows its own text.
    void showBalloon(const QString& text) override;

    // The tooltip "MVKlink", with a second line "Pendientes: N" while the
    // outbox holds records.
    void setOutboxSize(std::size_t pending);
    // A last line for the radio ("14,074 MHz USB") while its bridge runs; empty for none.
    void setRadioLine(const QString& line);

    // The program icon with the look's badge; NotConnected at first.
    void setLook(TrayLook look);
    TrayLook look() const;

    QMenu& menu() const;
    void activated(TrayArea::Activation activation);

signals:
    void showRequested();     // "Mostrar"
    void activityRequested(); // "Actividad"
    void radioRequested();    // "Radio…"
    void closeRequested();    // "Cerrar"
    void doubleClicked();

private:
    void showBalloonNow(const QString& text);
    void updateToolTip();

    std::unique_ptr<TrayArea> m_area;
    std::unique_ptr<QMenu> m_menu;
    TrayLook m_look = TrayLook::NotConnected;
    std::size_t m_pending = 0;
    QString m_radioLine;
};

} // namespace mvkl
