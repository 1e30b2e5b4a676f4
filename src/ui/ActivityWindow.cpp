#include "ui/ActivityWindow.h"

#include "control/MessageSink.h"
#include "ui/MessageBoxSink.h"

#include <QDir>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QPushButton>
#include <QSaveFile>
#include <QSet>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace mvkl {

namespace {

enum Column { Time, Sender, Call, Band, State, Reason, ColumnCount };

const std::size_t kMaxRows = 1000;
const int kClockMs = 1000;
const int kIdRole = Qt::UserRole;

bool inOutbox(const ActivityEntry& entry) {
    using S = ActivityEntry::State;
    return entry.kind == ActivityEntry::Kind::Record &&
           (entry.state == S::Pending || entry.state == S::Retrying || entry.state == S::Rejected);
}

QString senderText(const ActivityEntry& entry) {
    return entry.kind == ActivityEntry::Kind::KeyCheck ? QStringLiteral("Clave API") : entry.sender;
}

QString defaultSavePath(QWidget* parent) {
    return QFileDialog::getSaveFileName(parent, QStringLiteral("Guardar ADIF…"),
                                        QDir::home().filePath(QStringLiteral("mvkl-pendientes.adi")),
                                        QStringLiteral("ADIF (*.adi *.adif);;Todos los ficheros (*)"));
}

} // namespace

ActivityWindow::ActivityWindow(ActivitySource* source, MessageSink* messages)
    : QWidget(nullptr, Qt::Window), m_source(source), m_messages(messages), m_askSavePath(defaultSavePath) {
    setObjectName(QStringLiteral("Actividad"));
    setWindowTitle(QStringLiteral("Actividad"));
    if (m_messages == nullptr) {
        m_ownMessages = std::make_unique<MessageBoxSink>(this);
        m_messages = m_ownMessages.get();
    }

    m_table = new QTableWidget(0, ColumnCount, this);
    m_table->setObjectName(QStringLiteral("ActivityTable"));
    m_table->setHorizontalHeaderLabels({QStringLiteral("Hora"), QStringLiteral("Remitente"),
                                        QStringLiteral("Indicativo"), QStringLiteral("Banda"), QStringLiteral("Estado"),
                                        QStringLiteral("Motivo")});
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->setWordWrap(false);
    m_table->verticalHeader()->hide();
    m_table->verticalHeader()->setDefaultSectionSize(m_table->fontMetrics().height() + 6);
    m_table->horizontalHeader()->setStretchLastSection(true);
    m_table->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    // Wide enough for their usual texts; the reason takes the rest.
    const QString widest[] = {QStringLiteral("2026-12-31 23:59:59"), QStringLiteral("192.168.100.200:65535"),
                              QStringLiteral("EA8/DL1ABC/P"), QStringLiteral("160m"),
                              QStringLiteral("Reintento en 300 s")};
    const QFontMetrics metrics = m_table->fontMetrics();
    for (int column = 0; column < Reason; ++column)
        m_table->setColumnWidth(column, metrics.horizontalAdvance(widest[column]) + 2 * metrics.averageCharWidth() + 8);

    m_retry = new QPushButton(QStringLiteral("Reintentar ahora"), this);
    m_retry->setObjectName(QStringLiteral("RetryNow"));
    m_discard = new QPushButton(QStringLiteral("Descartar"), this);
    m_discard->setObjectName(QStringLiteral("Discard"));
    m_save = new QPushButton(QStringLiteral("Guardar ADIF…"), this);
    m_save->setObjectName(QStringLiteral("SaveAdif"));
    for (QPushButton* button : {m_retry, m_discard, m_save})
        button->setAutoDefault(false);

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(m_retry);
    buttons->addWidget(m_discard);
    buttons->addStretch(1);
    buttons->addWidget(m_save);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_table, 1);
    layout->addLayout(buttons);
    resize(1060, 400);

    connect(m_table, &QTableWidget::itemSelectionChanged, this, &ActivityWindow::updateButtons);
    connect(m_retry, &QPushButton::clicked, this, &ActivityWindow::retrySelected);
    connect(m_discard, &QPushButton::clicked, this, &ActivityWindow::discardSelected);
    connect(m_save, &QPushButton::clicked, this, &ActivityWindow::saveAdif);

    // "Reintento en N s" counts down while the window is open.
    m_clock = new QTimer(this);
    m_clock->setInterval(kClockMs);
    connect(m_clock, &QTimer::timeout, this, &ActivityWindow::refreshStates);

    reload();
}

ActivityWindow::~ActivityWindow() = default;

void ActivityWindow::setSavePathAsker(SavePathAsker ask) {
    m_askSavePath = std::move(ask);
}

void ActivityWindow::reload() {
    const std::vector<std::uint64_t> selected = selectedIds(false);
    m_entries = m_source != nullptr ? m_source->entries() : std::vector<ActivityEntry>{};
    if (m_entries.size() > kMaxRows)
        m_entries.resize(kMaxRows);

    const QSet<std::uint64_t> keep(selected.begin(), selected.end());
    const QDateTime now = QDateTime::currentDateTimeUtc();
    m_table->setUpdatesEnabled(false);
    const QSignalBlocker quiet(m_table);
    m_table->clearSelection();
    m_table->setRowCount(static_cast<int>(m_entries.size()));
    for (int row = 0; row < m_table->rowCount(); ++row) {
        const ActivityEntry& entry = m_entries[static_cast<std::size_t>(row)];
        const QString texts[ColumnCount] = {
            entry.received.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")),
            senderText(entry),
            entry.call,
            entry.band,
            activityStateText(entry, now),
            entry.reason,
        };
        for (int column = 0; column < ColumnCount; ++column) {
            QTableWidgetItem* item = m_table->item(row, column);
            if (item == nullptr) {
                item = new QTableWidgetItem;
                m_table->setItem(row, column, item);
            }
            item->setText(texts[column]);
        }
        m_table->item(row, Time)->setData(kIdRole, QVariant::fromValue<quint64>(entry.id));
        m_table->item(row, Reason)->setToolTip(entry.reason);
        if (keep.contains(entry.id))
            m_table->selectionModel()->select(m_table->model()->index(row, 0),
                                              QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }
    m_table->setUpdatesEnabled(true);
    updateButtons();
}

void ActivityWindow::refreshStates() {
    const QDateTime now = QDateTime::currentDateTimeUtc();
    for (int row = 0; row < m_table->rowCount(); ++row) {
        const ActivityEntry& entry = m_entries[static_cast<std::size_t>(row)];
        if (entry.state == ActivityEntry::State::Retrying)
            m_table->item(row, State)->setText(activityStateText(entry, now));
    }
}

std::vector<std::uint64_t> ActivityWindow::selectedIds(bool outboxOnly) const {
    std::vector<std::size_t> rows;
    for (const QModelIndex& index : m_table->selectionModel()->selectedRows())
        rows.push_back(static_cast<std::size_t>(index.row()));
    // In the window's order, newest first, whatever order they were picked in.
    std::sort(rows.begin(), rows.end());
    std::vector<std::uint64_t> ids;
    for (std::size_t row : rows) {
        if (row < m_entries.size() && (!outboxOnly || inOutbox(m_entries[row])))
            ids.push_back(m_entries[row].id);
    }
    return ids;
}

void ActivityWindow::updateButtons() {
    const bool any = m_source != nullptr && !selectedIds(true).empty();
    m_retry->setEnabled(any);
    m_discard->setEnabled(any);
    m_save->setEnabled(m_source != nullptr);
}

void ActivityWindow::retrySelected() {
    const std::vector<std::uint64_t> ids = selectedIds(true);
    if (m_source != nullptr && !ids.empty())
        m_source->retryNow(ids);
}

void ActivityWindow::discardSelected() {
    const std::vector<std::uint64_t> ids = selectedIds(true);
    if (m_source != nullptr && !ids.empty())
        m_source->discard(ids);
}

void ActivityWindow::saveAdif() {
    if (m_source == nullptr)
        return;
    const std::vector<std::uint64_t> ids = selectedIds(false); // none selected: all of them
    const QString path = m_askSavePath(this);
    if (path.isEmpty())
        return;
    QSaveFile file(path);
    const QByteArray text = m_source->adifOf(ids).toUtf8();
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size() || !file.commit())
        m_messages->showError(QStringLiteral("No se ha podido guardar el fichero %1:\r\n%2")
                                  .arg(QDir::toNativeSeparators(path), file.errorString()));
}

void ActivityWindow::showEvent(QShowEvent* event) {
    refreshStates();
    m_clock->start();
    QWidget::showEvent(event);
}

void ActivityWindow::hideEvent(QHideEvent* event) {
    m_clock->stop();
    QWidget::hideEvent(event);
}

} // namespace mvkl
