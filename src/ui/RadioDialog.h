#pragma once

#include "settings/SettingsStore.h"

#include <QDialog>

#include <functional>
#include <thread>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace mvkl {

class LinkBackend;

// "Radio…": which rig daemon to bridge to the logbook, where it listens and
// the radio's name in the logbook; "Probar" reads the rig once and says what
// it read or why it could not; below, the last status the logbook took.
// Aceptar hands the three values to the backend, which stores them with the
// others at the next CONECTAR and uses them from then on. User-interface
// thread only; the backend must outlive it.
class RadioDialog : public QDialog {
public:
    explicit RadioDialog(LinkBackend& link, QWidget* parent = nullptr);
    ~RadioDialog() override;

    // Reads the bridge's state again (the last status sent).
    void refresh();
    // "Probar"'s reading of the rig, in its own thread; tests replace it.
    using Prober = std::function<QString(const RadioSetup&)>;
    void setProber(Prober prober);

    RadioSetup setup() const;
    // What "Probar" found last; empty before.
    QString probeResult() const;

    // Aceptar: the values go to the backend.
    void accept() override;

private:
    void probe();
    void kindChanged();

    LinkBackend& m_link;
    Prober m_prober;
    QComboBox* m_kind = nullptr;
    QLineEdit* m_address = nullptr;
    QLineEdit* m_name = nullptr;
    QPushButton* m_probe = nullptr;
    QLabel* m_probeResult = nullptr;
    QLabel* m_lastStatus = nullptr;
    std::thread m_probeThread;
};

} // namespace mvkl
