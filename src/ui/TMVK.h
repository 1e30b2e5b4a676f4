#pragma once

#include "control/ConnectCommand.h"
#include "control/ConnectView.h"
#include "control/LinkBackend.h"
#include "settings/SharedSettings.h"
#include "ui/TrayArea.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>

class QCheckBox;
class QDialog;
class QLabel;
class QPlainTextEdit;
class QToolButton;

namespace mvkl {

class ActivityWatch;
class ActivityWindow;
class RadioDialog;
class BalloonSink;
class BodyCopySink;
class FieldEdit;
class MemoBodySink;
class MessageSink;
class SessionAutostart;
class TrayIcon;
class UserOptions;

// The main window: the settings fields, CONECTAR / DESCONECTAR / AYUDA, the
// option boxes and the tray icon. It holds no logic of its own beyond the
// window's: the commands are ConnectCommand's, the settings load and the
// options UserOptions', the machinery the LinkBackend's. The program lives as
// long as this window. User-interface thread only.
class TMVK : public QWidget, private ConnectView {
    Q_OBJECT
public:
    using LinkFactory = std::function<std::unique_ptr<LinkBackend>(const SettingsSource& fields, BodyCopySink& memo,
                                                                   BalloonSink& balloon)>;

    // Builds the window and loads the settings into its fields (a failure is
    // shown by the error handler). Without a tray area the system tray is
    // used; without a message sink, message boxes.
    explicit TMVK(const LinkFactory& makeLink, std::unique_ptr<TrayArea> trayArea = nullptr,
                  MessageSink* messages = nullptr);
    ~TMVK() override;

    // The window AYUDA shows modally.
    void setHelpWindow(QDialog* help);
    // The entry "Iniciar con la sesión" writes and removes; without one the
    // box stays off and disabled.
    void setSessionAutostart(std::unique_ptr<SessionAutostart> autostart);

    // Shows the window; or, with "Conectar al iniciar" on and the settings
    // complete, runs CONECTAR first and stays in the tray when the logbook
    // accepts the key. Anything else ends with the window shown.
    void start();

    // Stops the listener and closes the XML document; stores nothing. Also
    // run when the session ends. Returns false when that failed.
    bool FormCloseQuery();

    void hideToTray() override;
    void showFromTray();
    // The state the tray's double click goes by: true from a hide to the
    // tray until the window is shown again.
    bool isHiddenToTray() const;

    // Whether CONECTAR's key check is under way.
    bool checkingKey() const;

    // Where windows keep their sizes between runs (an INI file); none by default.
    void setWindowStateFile(const QString& path);

    // Opens the "Actividad" window, or brings it to the front.
    void showActivity();
    // Null until first opened.
    ActivityWindow* activityWindow() const;

    // Opens the "Radio" dialog, or brings it to the front.
    void showRadio();
    // Null until first opened.
    RadioDialog* radioDialog() const;

    // The "Reintentar los QSO no enviados" box; on at first.
    bool retryUnsent() const;
    void setRetryUnsent(bool on);

    TrayIcon& tray() const;
    const SettingsSource& fields() const;

signals:
    // The window has been closed: the program ends.
    void closed();

protected:
    void changeEvent(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void buildControls();
    void colourButtons();
    void centreOnDesktop();
    void watchForFrame(int ticksLeft);
    void SpeedButton1Click();
    void SpeedButton2Click();
    void SpeedButton3Click();
    void TrayIcon1DblClick();
    void CheckBox1Click(bool on);
    void CheckBox2Click(bool on);
    void CheckBox3Click(bool on);
    void CheckBox4Click(bool on);
    void FormCreate();
    void connectAtStart(int trayWaitsLeft);
    void activityChanged();
    void radioChanged();

    void showBalloon(const QString& text) override;
    void setConnectEnabled(bool enabled) override;
    void setDisconnectEnabled(bool enabled) override;
    void setChecking(bool checking) override;
    void showConnectStatus(const QString& text) override;
    void updateCommandButtons();
    void updateTrayLook();

    FieldEdit* m_edits[7] = {};
    QToolButton* m_connect = nullptr;
    QToolButton* m_disconnect = nullptr;
    QToolButton* m_help = nullptr;
    QToolButton* m_activityButton = nullptr;  // "Actividad"
    QCheckBox* m_sessionBox = nullptr;        // "Iniciar con la sesión"
    QCheckBox* m_connectAtStartBox = nullptr; // "Conectar al iniciar"
    QCheckBox* m_retryBox = nullptr;          // "Reintentar los QSO no enviados"
    FieldEdit* m_multicastEdit = nullptr;     // "Grupo multicast:"
    QCheckBox* m_duplicatesBox = nullptr;     // "Enviar duplicados"
    QPlainTextEdit* m_memo = nullptr;
    QLabel* m_connectStatus = nullptr; // what the connect under way is doing
    // Which of CONECTAR and DESCONECTAR the commands enabled; neither takes a
    // click while the key check runs.
    bool m_connectEnabled = true;
    bool m_disconnectEnabled = false;
    bool m_checking = false;
    QPointer<QDialog> m_helpWindow;
    QString m_windowStateFile;
    bool m_placed = false;
    // Kept here, not in Qt's window state, which the window manager
    // rewrites while the window is hidden.
    bool m_minimized = false;

    // Declared so that the backend goes first: its listener uses what is above it.
    SharedSettings m_settings;
    std::unique_ptr<MessageSink> m_ownMessages;
    MessageSink* m_messages = nullptr;
    // The dialogs of the connect at start-up, which show the window first.
    std::unique_ptr<MessageSink> m_startMessages;
    std::unique_ptr<TrayIcon> m_tray;
    std::unique_ptr<MemoBodySink> m_memoSink;
    std::unique_ptr<LinkBackend> m_link;
    std::unique_ptr<ConnectCommand> m_command;
    std::unique_ptr<UserOptions> m_options;
    // After the backend: they read its activity source until they go.
    std::unique_ptr<ActivityWatch> m_activityWatch;
    std::unique_ptr<ActivityWindow> m_activityWindow;
    std::unique_ptr<RadioDialog> m_radioDialog;
};

} // namespace mvkl
