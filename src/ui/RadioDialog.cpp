#include "ui/RadioDialog.h"

#include "control/LinkBackend.h"
#include "control/RadioLink.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QVBoxLayout>

#include <thread>

namespace mvkl {

namespace {

// Shown in the box; stored as the data beside it.
struct KindChoice {
    const char* shown;
    const char* stored;
    const char* defaultAddress;
};
const KindChoice kKinds[] = {
    {"Ninguna", "", ""},
    {"rigctld (Hamlib)", "rigctld", "127.0.0.1:4532"},
    {"flrig", "flrig", "127.0.0.1:12345"},
};

QString statusText(const RadioBridgeState& state) {
    if (!state.running)
        return QStringLiteral("El puente con la radio funciona mientras el programa está conectado.");
    if (!state.posted) {
        if (!state.rigProblem.isEmpty())
            return QStringLiteral("Aún no se ha enviado ningún estado: ") + state.rigProblem;
        return QStringLiteral("Aún no se ha enviado ningún estado.");
    }
    const RadioStatus& s = *state.posted;
    RigReading shown;
    shown.frequencyHz = s.frequencyHz;
    shown.mode = s.mode;
    QString text = QStringLiteral("Último estado enviado: ") + rigLine(shown);
    if (s.powerWatts)
        text += QStringLiteral(", ") + QLocale(QLocale::Spanish).toString(*s.powerWatts) + QStringLiteral(" W");
    if (s.rxFrequencyHz) {
        RigReading rx;
        rx.frequencyHz = *s.rxFrequencyHz;
        rx.mode = s.rxMode;
        text += QStringLiteral(", recepción ") + rigLine(rx);
    }
    return text + QStringLiteral(", a las ") + state.postedAt.toLocalTime().toString(QStringLiteral("HH:mm:ss"));
}

} // namespace

RadioDialog::RadioDialog(LinkBackend& link, QWidget* parent)
    : QDialog(parent), m_link(link), m_prober(RadioLink::probe) {
    setObjectName(QStringLiteral("RadioDialog"));
    setWindowTitle(QStringLiteral("Radio"));

    m_kind = new QComboBox(this);
    m_kind->setObjectName(QStringLiteral("RadioKind"));
    for (const KindChoice& choice : kKinds)
        m_kind->addItem(QString::fromUtf8(choice.shown), QString::fromUtf8(choice.stored));
    m_address = new QLineEdit(this);
    m_address->setObjectName(QStringLiteral("RadioAddress"));
    m_name = new QLineEdit(this);
    m_name->setObjectName(QStringLiteral("RadioName"));
    m_name->setPlaceholderText(QStringLiteral("MVKLink"));

    auto* form = new QFormLayout;
    form->addRow(QStringLiteral("Radio:"), m_kind);
    form->addRow(QStringLiteral("Dirección (host:puerto):"), m_address);
    form->addRow(QStringLiteral("Nombre en el logbook:"), m_name);
    for (QWidget* field :
         {static_cast<QWidget*>(m_kind), static_cast<QWidget*>(m_address), static_cast<QWidget*>(m_name)})
        if (auto* label = qobject_cast<QLabel*>(form->labelForField(field)))
            field->setAccessibleName(label->text().chopped(1));

    m_probe = new QPushButton(QStringLiteral("Probar"), this);
    m_probe->setObjectName(QStringLiteral("RadioProbe"));
    m_probe->setAutoDefault(false);
    m_probeResult = new QLabel(this);
    m_probeResult->setObjectName(QStringLiteral("RadioProbeResult"));
    m_probeResult->setWordWrap(true);
    m_probeResult->setTextFormat(Qt::PlainText);
    m_lastStatus = new QLabel(this);
    m_lastStatus->setObjectName(QStringLiteral("RadioLastStatus"));
    m_lastStatus->setWordWrap(true);
    m_lastStatus->setTextFormat(Qt::PlainText);
    auto* note = new QLabel(QStringLiteral("Los cambios se guardan y se aplican al pulsar CONECTAR."), this);
    note->setWordWrap(true);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Ok)->setText(QStringLiteral("Aceptar"));
    buttons->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("Cancelar"));

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(m_probe, 0, Qt::AlignLeft);
    layout->addWidget(m_probeResult);
    layout->addWidget(m_lastStatus);
    layout->addWidget(note);
    layout->addWidget(buttons);

    const RadioSetup setup = m_link.radioSetup();
    for (int i = 0; i < m_kind->count(); ++i)
        if (m_kind->itemData(i).toString() == setup.kind.trimmed().toLower())
            m_kind->setCurrentIndex(i);
    m_address->setText(setup.address);
    m_name->setText(setup.name);
    kindChanged();

    connect(m_kind, &QComboBox::currentIndexChanged, this, &RadioDialog::kindChanged);
    connect(m_probe, &QPushButton::clicked, this, &RadioDialog::probe);
    connect(buttons, &QDialogButtonBox::accepted, this, &RadioDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    refresh();
    resize(sizeHint().expandedTo(QSize(440, 0)));
}

RadioDialog::~RadioDialog() {
    // A read has a few seconds at most; its answer, posted to this dialog, goes with it.
    if (m_probeThread.joinable())
        m_probeThread.join();
}

void RadioDialog::setProber(Prober prober) {
    m_prober = std::move(prober);
}

RadioSetup RadioDialog::setup() const {
    return {m_kind->currentData().toString(), m_address->text().trimmed(), m_name->text().trimmed()};
}

QString RadioDialog::probeResult() const {
    return m_probeResult->text();
}

void RadioDialog::refresh() {
    const RadioLink* radio = m_link.radio();
    m_lastStatus->setText(statusText(radio != nullptr ? radio->state() : RadioBridgeState{}));
}

void RadioDialog::kindChanged() {
    const int index = std::max(0, m_kind->currentIndex());
    m_address->setPlaceholderText(QString::fromUtf8(kKinds[index].defaultAddress));
    const bool on = index > 0;
    m_address->setEnabled(on);
    m_name->setEnabled(on);
    m_probe->setEnabled(on);
}

void RadioDialog::probe() {
    if (m_probeThread.joinable())
        m_probeThread.join(); // the last read, whose answer is in already
    m_probe->setEnabled(false);
    m_probeResult->setText(QStringLiteral("Leyendo la radio…"));
    // The read may take seconds: the window keeps answering meanwhile.
    m_probeThread = std::thread([this, prober = m_prober, setup = setup()] {
        const QString result = prober(setup);
        QMetaObject::invokeMethod(
            this,
            [this, result] {
                m_probeResult->setText(result);
                m_probe->setEnabled(m_kind->currentIndex() > 0);
            },
            Qt::QueuedConnection);
    });
}

void RadioDialog::accept() {
    m_link.setRadioSetup(setup());
    QDialog::accept();
}

} // namespace mvkl
