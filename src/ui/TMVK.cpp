#include "ui/TMVK.h"

#include "control/ApplicationErrors.h"
#include "control/LinkBackend.h"
#include "control/MessageSink.h"
#include "control/RadioLink.h"
#include "control/SessionAutostart.h"
#include "control/TrayLook.h"
#include "control/UserOptions.h"
#include "settings/SettingsSource.h"
#include "ui/ActivityWatch.h"
#include "ui/ActivityWindow.h"
#include "ui/FieldEdit.h"
#include "ui/MemoBodySink.h"
#include "ui/MessageBoxSink.h"
#include "ui/RadioDialog.h"
#include "ui/ReadableColour.h"
#include "ui/RevealToggle.h"
#include "ui/ShownFirst.h"
#include "ui/SystemTrayArea.h"
#include "ui/TrayIcon.h"
#include "ui/UpperCaseValidator.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDialog>
#include <QFontDatabase>
#include <QGroupBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QScreen>
#include <QTimer>
#include <QToolButton>

namespace mvkl {

namespace {

// Sizes and places are pixels at 96 dpi. The "Software" group sits under the
// buttons, inside a client area widened just enough to show it. Two rows are
// added at the bottom: the outbox's switch, whose text is wider than the free
// space beside the groups, and what a connect under way is doing.
const QSize kClientSize(392, 372);
const QRect kSoftwareGroup(199, 188, 185, 133);
const int kEditWidth = 167;
const int kEditHeight = 21;
const int kLabelHeight = 13;
// The start-up options, in the free space between AYUDA and "Software".
const QRect kSessionBox(199, 128, 185, 17);
const QRect kConnectAtStartBox(199, 152, 185, 17);
// Beside AYUDA, as wide; and the outbox's switch under both groups.
const QRect kActivityButton(294, 87, 90, 30);
const QRect kRetryBox(8, 328, 376, 17);
// In the "Software" group, under the logger's host: the multicast group its
// output goes to, and whether copies of a QSO are posted.
const int kMulticastLabelTop = 69;
const int kMulticastEditTop = 85;
const QRect kDuplicatesBox(8, 111, 167, 17);
const QRect kConnectStatus(8, 349, 376, 17);
// At log-in the notification area may come up after the programs of the session.
const int kTrayWaits = 40;
const int kTrayWaitMs = 250;

QFont windowFont() {
    QFont font;
    font.setFamilies({QStringLiteral("Tahoma"), QStringLiteral("DejaVu Sans"), QStringLiteral("Liberation Sans")});
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(11); // 8 points at 96 dpi
    return font;
}

QLabel* addLabel(QWidget* parent, const char* name, const QString& text, int left, int top) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(QLatin1String(name));
    label->adjustSize();
    label->setGeometry(left, top, label->width(), kLabelHeight);
    return label;
}

QToolButton* addSpeedButton(QWidget* parent, const char* name, const QString& text, const QRect& geometry) {
    auto* button = new QToolButton(parent);
    button->setObjectName(QLatin1String(name));
    button->setText(text);
    button->setGeometry(geometry);
    button->setFocusPolicy(Qt::NoFocus);
    return button;
}

// The button's text in `wanted`, or, where that would not read on the face
// the window's palette gives buttons (4.5:1), in the nearest colour of the
// same hue that does. The window's palette, not the button's: when it
// changes, the window hears of it before its children do.
void colourButtonText(QToolButton* button, const QColor& wanted, const QPalette& window) {
    QPalette palette = button->palette();
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive})
        palette.setColor(group, QPalette::ButtonText, readableColour(wanted, window.color(group, QPalette::Button)));
    button->setPalette(palette);
}

} // namespace

TMVK::TMVK(const LinkFactory& makeLink, std::unique_ptr<TrayArea> trayArea, MessageSink* messages)
    : QWidget(nullptr, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                           Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint) {
    setObjectName(QStringLiteral("MVK"));
    setWindowTitle(QStringLiteral("MVKLink " MVKL_SHORT_VERSION));
    setFont(windowFont());
    setFixedSize(kClientSize);
    buildControls();

    if (messages == nullptr) {
        m_ownMessages = std::make_unique<MessageBoxSink>(this);
        messages = m_ownMessages.get();
    }
    m_messages = messages;
    if (!trayArea)
        trayArea = std::make_unique<SystemTrayArea>(QApplication::windowIcon());
    m_tray = std::make_unique<TrayIcon>(std::move(trayArea));
    connect(m_tray.get(), &TrayIcon::showRequested, this, &TMVK::showFromTray);
    connect(m_tray.get(), &TrayIcon::closeRequested, this, &QWidget::close);
    connect(m_tray.get(), &TrayIcon::doubleClicked, this, &TMVK::TrayIcon1DblClick);
    connect(m_tray.get(), &TrayIcon::activityRequested, this, &TMVK::showActivity);
    connect(m_tray.get(), &TrayIcon::radioRequested, this, &TMVK::showRadio);

    m_memoSink = std::make_unique<MemoBodySink>(*m_memo);
    m_link = makeLink(m_settings, *m_memoSink, *m_tray);
    ConnectView& view = *this;
    m_command = std::make_unique<ConnectCommand>(m_settings, *m_link, view);
    m_options = std::make_unique<UserOptions>(m_settings, *m_link, *m_messages);
    if (ActivitySource* activity = m_link->activity()) {
        m_activityWatch = std::make_unique<ActivityWatch>(*activity);
        connect(m_activityWatch.get(), &ActivityWatch::changed, this, &TMVK::activityChanged);
        m_tray->setOutboxSize(activity->outboxSize());
    }
    updateTrayLook();
    if (RadioLink* radio = m_link->radio()) {
        // The bridge's thread tells; this thread shows.
        radio->setChangedCallback([this] {
            QMetaObject::invokeMethod(
                this, [this] { radioChanged(); }, Qt::QueuedConnection);
        });
    }

    FormCreate();
}

TMVK::~TMVK() = default;

void TMVK::buildControls() {
    m_connect = addSpeedButton(this, "SpeedButton1", QStringLiteral("CONECTAR"), QRect(199, 13, 89, 30));
    m_disconnect = addSpeedButton(this, "SpeedButton2", QStringLiteral("DESCONECTAR"), QRect(199, 51, 90, 30));
    m_help = addSpeedButton(this, "SpeedButton3", QStringLiteral("AYUDA"), QRect(199, 87, 90, 30));
    colourButtons();

    // Exactly one of the pair is down: the one clicked last.
    m_connect->setCheckable(true);
    m_disconnect->setCheckable(true);
    auto* group = new QButtonGroup(this);
    group->setExclusive(true);
    group->addButton(m_connect);
    group->addButton(m_disconnect);
    m_disconnect->setChecked(true);
    m_disconnect->setEnabled(false);
    connect(m_connect, &QToolButton::clicked, this, &TMVK::SpeedButton1Click);
    connect(m_disconnect, &QToolButton::clicked, this, &TMVK::SpeedButton2Click);
    connect(m_help, &QToolButton::clicked, this, &TMVK::SpeedButton3Click);
    m_activityButton = addSpeedButton(this, "ActivityButton", QStringLiteral("Actividad"), kActivityButton);
    connect(m_activityButton, &QToolButton::clicked, this, &TMVK::showActivity);

    auto* configuration = new QGroupBox(QStringLiteral("Configuración"), this);
    configuration->setObjectName(QStringLiteral("GroupBox1"));
    configuration->setGeometry(8, 8, 185, 313);
    auto* software = new QGroupBox(QStringLiteral("Software"), this);
    software->setObjectName(QStringLiteral("GroupBox2"));
    software->setGeometry(kSoftwareGroup);

    struct FieldPlace {
        SettingField field;
        QGroupBox* parent;
        const char* labelName;
        const char* labelText;
        int labelTop;
        const char* editName;
        int editTop;
        const char* designText;
    };
    // In tab order.
    const FieldPlace places[] = {
        {SettingField::Servidor, configuration, "MVKlabel1", "Servidor:", 24, "MVKservidor", 40, ""},
        {SettingField::Indicativo, configuration, "MVKlabel2", "Indicativo Morvek:", 69, "MVKindicativo", 85, ""},
        {SettingField::Operador, configuration, "Label1", "Operador:", 115, "MVKoperador", 130, ""},
        {SettingField::ClaveApi, configuration, "MVKlabel3", "Clave API:", 160, "MVKapi", 176, ""},
        {SettingField::Profile, configuration, "MVKlabel4", "Profile ID:", 207, "MVKprofile", 222, ""},
        {SettingField::Puerto, configuration, "SFTlabel2", "Puerto:", 253, "SFTpuerto", 268, "2333"},
        {SettingField::Server, software, "SFTlabel1", "Servidor:", 24, "SFTservidor", 40, "127.0.0.1"},
    };
    FieldEdit* previous = nullptr;
    for (const FieldPlace& place : places) {
        QLabel* label = addLabel(place.parent, place.labelName, QString::fromUtf8(place.labelText), 8, place.labelTop);
        auto* edit = new FieldEdit(place.field != SettingField::Servidor, place.parent);
        edit->setObjectName(QLatin1String(place.editName));
        // Screen readers name each field by its own label, not by its group;
        // the group tells the two "Servidor:" apart.
        label->setBuddy(edit);
        edit->setAccessibleName(label->text());
        edit->setAccessibleDescription(place.parent->title());
        edit->setGeometry(8, place.editTop, kEditWidth, kEditHeight);
        const SettingField field = place.field;
        // Listener threads read the fields from this copy, never from the widgets.
        connect(edit, &QLineEdit::textChanged, this,
                [this, field](const QString& text) { m_settings.setText(field, text); });
        edit->setText(QString::fromUtf8(place.designText));
        m_edits[static_cast<int>(field)] = edit;
        if (previous != nullptr)
            setTabOrder(previous, edit);
        previous = edit;
    }
    m_edits[static_cast<int>(SettingField::Operador)]->setValidator(new UpperCaseValidator(this));
    addRevealToggle(*m_edits[static_cast<int>(SettingField::ClaveApi)]);

    m_sessionBox = new QCheckBox(QStringLiteral("Iniciar con la sesión"), this);
    m_sessionBox->setObjectName(QStringLiteral("CheckBox1"));
    m_sessionBox->setGeometry(kSessionBox);
    m_sessionBox->setEnabled(false); // until there is an entry to write
    m_connectAtStartBox = new QCheckBox(QStringLiteral("Conectar al iniciar"), this);
    m_connectAtStartBox->setObjectName(QStringLiteral("CheckBox2"));
    m_connectAtStartBox->setGeometry(kConnectAtStartBox);
    m_retryBox = new QCheckBox(QStringLiteral("Reintentar los QSO no enviados"), this);
    m_retryBox->setObjectName(QStringLiteral("CheckBox3"));
    m_retryBox->setGeometry(kRetryBox);
    m_retryBox->setChecked(true);
    // Tab goes on from the logger's host through the boxes, and back to the first field.
    QWidget* before = m_edits[static_cast<int>(SettingField::Server)];
    for (QCheckBox* box : {m_sessionBox, m_connectAtStartBox, m_retryBox}) {
        setTabOrder(before, box);
        before = box;
    }
    setTabOrder(before, m_edits[static_cast<int>(SettingField::Servidor)]);
    connect(m_sessionBox, &QCheckBox::clicked, this, &TMVK::CheckBox1Click);
    connect(m_connectAtStartBox, &QCheckBox::clicked, this, &TMVK::CheckBox2Click);
    connect(m_retryBox, &QCheckBox::clicked, this, &TMVK::CheckBox3Click);

    addLabel(software, "SFTlabel3", QStringLiteral("Grupo multicast:"), 8, kMulticastLabelTop);
    m_multicastEdit = new FieldEdit(true, software);
    m_multicastEdit->setObjectName(QStringLiteral("SFTmulticast"));
    m_multicastEdit->setGeometry(8, kMulticastEditTop, kEditWidth, kEditHeight);
    m_multicastEdit->setFocusPolicy(Qt::ClickFocus); // outside the Tab cycle, as the boxes
    connect(m_multicastEdit, &QLineEdit::textChanged, this, [this](const QString& text) {
        if (m_options)
            m_options->setMulticastGroup(text);
    });
    m_duplicatesBox = new QCheckBox(QStringLiteral("Enviar duplicados"), software);
    m_duplicatesBox->setObjectName(QStringLiteral("CheckBox4"));
    m_duplicatesBox->setGeometry(kDuplicatesBox);
    m_duplicatesBox->setFocusPolicy(Qt::ClickFocus);
    connect(m_duplicatesBox, &QCheckBox::clicked, this, &TMVK::CheckBox4Click);
    m_connectStatus = new QLabel(this);
    m_connectStatus->setObjectName(QStringLiteral("ConnectStatus"));
    m_connectStatus->setGeometry(kConnectStatus);
    m_connectStatus->setTextFormat(Qt::PlainText);

    m_memo = new QPlainTextEdit(QStringLiteral("Memo1"), this);
    m_memo->setObjectName(QStringLiteral("Memo1"));
    m_memo->setGeometry(12, 113, 277, 157);
    m_memo->hide();
}

void TMVK::FormCreate() {
    m_options->loadSettings(
        [this](SettingField field, const QString& text) { m_edits[static_cast<int>(field)]->setText(text); });
    m_retryBox->setChecked(m_options->retryUnsent());
    m_connectAtStartBox->setChecked(m_options->connectAtStart());
    m_multicastEdit->setText(m_options->multicastGroup());
    m_duplicatesBox->setChecked(m_options->sendDuplicates());
}

void TMVK::setSessionAutostart(std::unique_ptr<SessionAutostart> autostart) {
    m_options->setAutostartEntry(std::move(autostart));
    m_sessionBox->setEnabled(m_options->canStartWithSession());
    m_sessionBox->setChecked(m_options->startsWithSession());
}

// Each box shows what its option holds after the click, which a failure leaves unchanged.
void TMVK::CheckBox1Click(bool on) {
    m_sessionBox->setChecked(m_options->setStartWithSession(on));
}

void TMVK::CheckBox2Click(bool on) {
    m_connectAtStartBox->setChecked(m_options->setConnectAtStart(on));
}

void TMVK::CheckBox3Click(bool on) {
    m_options->setRetryUnsent(on);
}

void TMVK::CheckBox4Click(bool on) {
    m_options->setSendDuplicates(on);
}

void TMVK::start() {
    if (!m_options->connectsAtStart()) {
        show();
        return;
    }
    connectAtStart(kTrayWaits);
}

void TMVK::connectAtStart(int trayWaitsLeft) {
    if (!m_tray->isAvailable() && trayWaitsLeft > 0) {
        QTimer::singleShot(kTrayWaitMs, this, [this, trayWaitsLeft] { connectAtStart(trayWaitsLeft - 1); });
        return;
    }
    const auto showUnlessInTray = [this] {
        if (!m_minimized && !isVisible())
            show();
    };
    m_startMessages = std::make_unique<ShownFirst>(*m_messages, showUnlessInTray);
    m_connect->setChecked(true); // as a click would leave it
    // The window stays out of sight while the key check runs, and while it
    // is tried again for want of a network: the answer decides whether it
    // is shown at all.
    if (!runGuarded(*m_startMessages, [this] { m_command->connectAtStart(*m_startMessages); }) ||
        !m_command->checking())
        showUnlessInTray();
}

void TMVK::setHelpWindow(QDialog* help) {
    // Modal over this window only: the tray icon and its menu stay usable.
    help->setWindowModality(Qt::WindowModal);
    m_helpWindow = help;
}

void TMVK::setWindowStateFile(const QString& path) {
    m_windowStateFile = path;
}

void TMVK::showActivity() {
    if (!m_activityWindow)
        m_activityWindow = std::make_unique<ActivityWindow>(m_link->activity(), nullptr, m_windowStateFile);
    else
        m_activityWindow->reload(); // it reads nothing while closed
    m_activityWindow->setWindowState(m_activityWindow->windowState() & ~Qt::WindowMinimized);
    m_activityWindow->show();
    m_activityWindow->raise();
    m_activityWindow->activateWindow();
}

void TMVK::activityChanged() {
    // Only the user's own request brings the window up or gives it the focus.
    m_tray->setOutboxSize(m_link->activity()->outboxSize());
    updateTrayLook();
    if (m_activityWindow && m_activityWindow->isVisible())
        m_activityWindow->reload();
}

bool TMVK::checkingKey() const {
    return m_command->checking();
}

void TMVK::showRadio() {
    if (!m_radioDialog)
        m_radioDialog = std::make_unique<RadioDialog>(*m_link);
    m_radioDialog->refresh();
    m_radioDialog->show();
    m_radioDialog->raise();
    m_radioDialog->activateWindow();
}

RadioDialog* TMVK::radioDialog() const {
    return m_radioDialog.get();
}

void TMVK::radioChanged() {
    const RadioLink* radio = m_link->radio();
    const RadioBridgeState state = radio != nullptr ? radio->state() : RadioBridgeState{};
    QString line;
    if (state.running)
        line = state.reading ? rigLine(*state.reading) : QStringLiteral("Radio no disponible");
    m_tray->setRadioLine(line);
    if (m_radioDialog && m_radioDialog->isVisible())
        m_radioDialog->refresh();
}

ActivityWindow* TMVK::activityWindow() const {
    return m_activityWindow.get();
}

bool TMVK::retryUnsent() const {
    return m_retryBox->isChecked();
}

void TMVK::setRetryUnsent(bool on) {
    m_retryBox->setChecked(on);
}

TrayIcon& TMVK::tray() const {
    return *m_tray;
}

const SettingsSource& TMVK::fields() const {
    return m_settings;
}

void TMVK::SpeedButton1Click() {
    runGuarded(*m_messages, [this] { m_command->connect(*m_messages); });
}

void TMVK::SpeedButton2Click() {
    runGuarded(*m_messages, [this] { m_command->disconnect(); });
}

void TMVK::SpeedButton3Click() {
    runGuarded(*m_messages, [this] {
        if (m_helpWindow)
            m_helpWindow->exec();
    });
}

bool TMVK::FormCloseQuery() {
    return runGuarded(*m_messages, [this] { m_command->closeQuery(); });
}

void TMVK::closeEvent(QCloseEvent* event) {
    if (!FormCloseQuery()) {
        event->ignore();
        return;
    }
    event->accept();
    // An open help window closes first, ending its modal loop.
    for (QDialog* dialog : findChildren<QDialog*>()) {
        if (dialog->isVisible())
            dialog->reject();
    }
    emit closed();
}

void TMVK::showEvent(QShowEvent* event) {
    if (!m_placed) {
        m_placed = true;
        centreOnDesktop();
        // The window manager adds its frame only after the window is mapped,
        // and says how wide it is later still, without a move: centre again
        // by the outer frame as soon as it is known (for a second at most).
        if (frameGeometry().size() == size())
            watchForFrame(40);
    }
    QWidget::showEvent(event);
}

void TMVK::watchForFrame(int ticksLeft) {
    QTimer::singleShot(25, this, [this, ticksLeft] {
        if (frameGeometry().size() != size())
            centreOnDesktop();
        else if (ticksLeft > 1)
            watchForFrame(ticksLeft - 1);
    });
}

void TMVK::centreOnDesktop() {
    // Centred on the rectangle around all monitors, never past its left or top edge.
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect desktop = screen->virtualGeometry();
        const QSize outer = frameGeometry().size();
        move(qMax(desktop.left(), desktop.left() + desktop.width() / 2 - outer.width() / 2),
             qMax(desktop.top(), desktop.top() + desktop.height() / 2 - outer.height() / 2));
    }
}

void TMVK::colourButtons() {
    colourButtonText(m_connect, QColor(0, 128, 0), palette());
    colourButtonText(m_disconnect, QColor(255, 0, 0), palette());
    colourButtonText(m_help, palette().color(QPalette::Highlight), palette()); // the menu-highlight colour
}

void TMVK::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // A new palette (a light or dark desktop theme) gives the buttons new faces.
    if (event->type() == QEvent::PaletteChange && m_help != nullptr)
        colourButtons();
    // The minimize button hides the window to the tray; the state changes
    // first, the hiding follows once the window system is done with it.
    if (event->type() == QEvent::WindowStateChange && isMinimized() && isVisible() && m_tray && m_tray->isAvailable()) {
        QTimer::singleShot(0, this, [this] {
            if (isMinimized() && isVisible())
                hideToTray();
        });
    }
}

void TMVK::hideToTray() {
    m_tray->show();
    if (!m_tray->isAvailable()) {
        // A desktop without a notification area could never give a hidden
        // window back: minimize it to the task bar instead.
        showMinimized();
        return;
    }
    hide();
    m_minimized = true;
}

void TMVK::showFromTray() {
    m_minimized = false;
    // Cleared before showing, or the window would come back minimized.
    setWindowState(windowState() & ~Qt::WindowMinimized);
    show();
    raise();
    activateWindow();
    if (QWidget* modal = QApplication::activeModalWidget(); modal != nullptr && modal != this) {
        modal->raise();
        modal->activateWindow();
    }
}

void TMVK::TrayIcon1DblClick() {
    // Minimized to the task bar when there was no notification area: the
    // icon that appeared since brings the window back too.
    if (m_minimized || (isVisible() && isMinimized())) {
        showFromTray();
        return;
    }
    hide();
    m_minimized = true;
}

bool TMVK::isHiddenToTray() const {
    return m_minimized;
}

void TMVK::showBalloon(const QString& text) {
    m_tray->showBalloon(text);
}

void TMVK::setConnectEnabled(bool enabled) {
    m_connectEnabled = enabled;
    updateCommandButtons();
}

void TMVK::setDisconnectEnabled(bool enabled) {
    m_disconnectEnabled = enabled;
    updateCommandButtons();
    updateTrayLook();
}

void TMVK::updateTrayLook() {
    // Connected is the state in which DESCONECTAR is the command to press.
    const ActivitySource* activity = m_link->activity();
    m_tray->setLook(trayLook(m_disconnectEnabled, activity != nullptr ? activity->outboxSize() : 0));
}

void TMVK::setChecking(bool checking) {
    m_checking = checking;
    updateCommandButtons();
    // What is stored on "ok" is what was checked.
    for (FieldEdit* edit : m_edits)
        edit->setReadOnly(checking);
}

void TMVK::updateCommandButtons() {
    m_connect->setEnabled(m_connectEnabled && !m_checking);
    m_disconnect->setEnabled(m_disconnectEnabled && !m_checking);
}

void TMVK::showConnectStatus(const QString& text) {
    m_connectStatus->setText(text);
}

} // namespace mvkl
