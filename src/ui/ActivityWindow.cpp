#include "ui/ActivityWindow.h"

#include "adif/AdifRecordText.h"
#include "control/MessageSink.h"
#include "control/WindowFit.h"
#include "ui/MessageBoxSink.h"
#include "ui/ReadableColour.h"

#include <QDir>
#include <QEvent>
#include <QFileDialog>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSaveFile>
#include <QScreen>
#include <QSet>
#include <QSettings>
#include <QShortcut>
#include <QStyle>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace mvkl {

namespace {

enum Column { Time, Sender, Call, Band, State, Reason, ColumnCount };

const int kClockMs = 1000;
const int kIndexRole = Qt::UserRole;    // the entry's place in m_entries
const int kSortRole = Qt::UserRole + 1; // a key to sort by other than the text
const QSize kDefaultSize(1060, 400);
const QString kSizeKey = QStringLiteral("Actividad/size");
// Failed rows are written in this red, or the nearest red that reads on the
// palette's background.
const QColor kFailedColour(0xc0, 0x00, 0x00);

// Sorts by kSortRole when the cell has one, else by its text.
class SortableItem : public QTableWidgetItem {
public:
    bool operator<(const QTableWidgetItem& other) const override {
        const QVariant mine = data(kSortRole);
        const QVariant theirs = other.data(kSortRole);
        if (mine.isValid() && theirs.isValid())
            return mine.toLongLong() < theirs.toLongLong();
        return text().localeAwareCompare(other.text()) < 0;
    }
};

bool inOutbox(const ActivityEntry& entry) {
    return entry.inOutbox();
}

QString senderText(const ActivityEntry& entry) {
    switch (entry.kind) {
    case ActivityEntry::Kind::KeyCheck:
        return QStringLiteral("Clave API");
    case ActivityEntry::Kind::Radio:
        return QStringLiteral("Radio");
    case ActivityEntry::Kind::Record:
        break;
    }
    return senderAddress(entry.sender);
}

QString defaultSavePath(QWidget* parent) {
    return QFileDialog::getSaveFileName(parent, QStringLiteral("Guardar ADIF…"),
                                        QDir::home().filePath(QStringLiteral("mvkl-pendientes.adi")),
                                        QStringLiteral("ADIF (*.adi *.adif);;Todos los ficheros (*)"));
}

bool defaultConfirm(QWidget* parent, const QString& question) {
    QMessageBox box(QMessageBox::Question, QStringLiteral("Actividad"), question, QMessageBox::NoButton, parent);
    box.setTextFormat(Qt::PlainText);
    QPushButton* yes = box.addButton(QStringLiteral("Descartar"), QMessageBox::DestructiveRole);
    box.setDefaultButton(box.addButton(QStringLiteral("Cancelar"), QMessageBox::RejectRole));
    box.exec();
    return box.clickedButton() == yes;
}

QString savedMessage(int records, const QString& path) {
    const QString where = QDir::toNativeSeparators(path);
    if (records == 1)
        return QStringLiteral("Se ha guardado 1 QSO en %1.").arg(where);
    return QStringLiteral("Se han guardado %1 QSO en %2.").arg(records).arg(where);
}

QString nothingToSaveMessage() {
    return QStringLiteral("No hay QSO pendientes ni rechazados que guardar: no se ha escrito ningún fichero.");
}

} // namespace

QString ActivityWindow::leftOutText(std::size_t count) {
    if (count == 1)
        return QStringLiteral(
            "No se muestra 1 fila anterior ya terminada; los QSO pendientes y rechazados se muestran todos.");
    return QStringLiteral(
               "No se muestran %1 filas anteriores ya terminadas; los QSO pendientes y rechazados se muestran "
               "todos.")
        .arg(count);
}

QString ActivityWindow::discardQuestion(std::size_t count) {
    if (count == 1)
        return QStringLiteral("¿Descartar 1 QSO? No se enviará al Morvek ni quedará entre los pendientes.");
    return QStringLiteral("¿Descartar %1 QSO? No se enviarán al Morvek ni quedarán entre los pendientes.").arg(count);
}

ActivityWindow::ActivityWindow(ActivitySource* source, MessageSink* messages, const QString& stateFile)
    : QWidget(nullptr, Qt::Window), m_source(source), m_messages(messages), m_stateFile(stateFile),
      m_askSavePath(defaultSavePath), m_confirm(defaultConfirm) {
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
    m_table->horizontalHeader()->setSortIndicatorShown(true);
    m_table->sortByColumn(Time, Qt::DescendingOrder); // newest first
    // Wide enough for their usual texts; the reason takes the rest.
    const QString widest[] = {QStringLiteral("2026-12-31 23:59:59"), QStringLiteral("192.168.100.200"),
                              QStringLiteral("EA8/DL1ABC/P"), QStringLiteral("160m"),
                              QStringLiteral("Reintento en 300 s")};
    const QFontMetrics metrics = m_table->fontMetrics();
    const int iconRoom = style()->pixelMetric(QStyle::PM_SmallIconSize) + 4;
    for (int column = 0; column < Reason; ++column)
        m_table->setColumnWidth(column, metrics.horizontalAdvance(widest[column]) + 2 * metrics.averageCharWidth() + 8 +
                                            (column == State ? iconRoom : 0));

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
    m_leftOut = new QLabel(this);
    m_leftOut->setObjectName(QStringLiteral("LeftOut"));
    m_leftOut->hide();
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_table, 1);
    layout->addWidget(m_leftOut);
    layout->addLayout(buttons);

    // The size the user left it at, or the default, within the screen.
    QSize wanted = kDefaultSize;
    if (!m_stateFile.isEmpty()) {
        const QSize stored = QSettings(m_stateFile, QSettings::IniFormat).value(kSizeKey).toSize();
        if (stored.isValid() && !stored.isEmpty())
            wanted = stored;
    }
    QScreen* screen = QGuiApplication::primaryScreen();
    resize(fittedWindowSize(wanted, screen != nullptr ? screen->availableGeometry().size() : QSize()));

    connect(m_table, &QTableWidget::itemSelectionChanged, this, &ActivityWindow::updateButtons);
    connect(m_retry, &QPushButton::clicked, this, &ActivityWindow::retrySelected);
    connect(m_discard, &QPushButton::clicked, this, &ActivityWindow::discardSelected);
    connect(m_save, &QPushButton::clicked, this, &ActivityWindow::saveAdif);
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    connect(escape, &QShortcut::activated, this, &QWidget::close);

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

void ActivityWindow::setConfirmer(Confirmer confirm) {
    m_confirm = std::move(confirm);
}

void ActivityWindow::reload() {
    const std::vector<std::uint64_t> selected = selectedIds(false);
    ActivityRows rows = m_source != nullptr ? m_source->rows() : ActivityRows{};
    m_entries = std::move(rows.shown);
    m_leftOut->setText(leftOutText(rows.leftOut));
    m_leftOut->setVisible(rows.leftOut > 0);

    const QDateTime now = QDateTime::currentDateTimeUtc();
    const QColor failed = readableColour(kFailedColour, palette().color(QPalette::Base));
    const QIcon warning = style()->standardIcon(QStyle::SP_MessageBoxWarning);
    m_table->setUpdatesEnabled(false);
    const QSignalBlocker quiet(m_table);
    m_table->clearSelection();
    // Filled in the source's order, then sorted as the user last chose.
    m_table->setSortingEnabled(false);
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
        const bool marked = activityFailed(entry);
        for (int column = 0; column < ColumnCount; ++column) {
            QTableWidgetItem* item = m_table->item(row, column);
            if (item == nullptr) {
                item = new SortableItem;
                m_table->setItem(row, column, item);
            }
            item->setText(texts[column]);
            item->setData(kIndexRole, row);
            item->setData(Qt::ForegroundRole,
                          marked && (column == State || column == Reason) ? QVariant(failed) : QVariant());
        }
        // Newest first among entries of the same millisecond: the source's order.
        constexpr qint64 kPlaces = 1'000'000;
        m_table->item(row, Time)->setData(kSortRole, entry.received.toMSecsSinceEpoch() * kPlaces +
                                                         (kPlaces - 1 - std::min<qint64>(row, kPlaces - 1)));
        m_table->item(row, State)->setIcon(marked ? warning : QIcon());
        m_table->item(row, Sender)->setToolTip(entry.sender);
        m_table->item(row, Reason)->setToolTip(entry.reason);
    }
    m_table->setSortingEnabled(true);

    const QSet<std::uint64_t> keep(selected.begin(), selected.end());
    for (int row = 0; row < m_table->rowCount(); ++row) {
        if (keep.contains(entryAt(row)->id))
            m_table->selectionModel()->select(m_table->model()->index(row, 0),
                                              QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }
    m_table->setUpdatesEnabled(true);
    updateButtons();
}

const ActivityEntry* ActivityWindow::entryAt(int row) const {
    const QTableWidgetItem* item = m_table->item(row, Time);
    if (item == nullptr)
        return nullptr;
    const auto index = static_cast<std::size_t>(item->data(kIndexRole).toInt());
    return index < m_entries.size() ? &m_entries[index] : nullptr;
}

void ActivityWindow::refreshStates() {
    const QDateTime now = QDateTime::currentDateTimeUtc();
    for (int row = 0; row < m_table->rowCount(); ++row) {
        const ActivityEntry* entry = entryAt(row);
        if (entry != nullptr && entry->state == ActivityEntry::State::Retrying)
            m_table->item(row, State)->setText(activityStateText(*entry, now));
    }
}

std::vector<std::uint64_t> ActivityWindow::selectedIds(bool outboxOnly) const {
    std::vector<std::size_t> indexes;
    for (const QModelIndex& index : m_table->selectionModel()->selectedRows()) {
        if (const QTableWidgetItem* item = m_table->item(index.row(), Time))
            indexes.push_back(static_cast<std::size_t>(item->data(kIndexRole).toInt()));
    }
    // Newest first, whatever order they were picked or sorted in.
    std::sort(indexes.begin(), indexes.end());
    std::vector<std::uint64_t> ids;
    for (std::size_t index : indexes) {
        if (index < m_entries.size() && (!outboxOnly || inOutbox(m_entries[index])))
            ids.push_back(m_entries[index].id);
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
    if (m_source == nullptr || ids.empty() || !m_confirm(this, discardQuestion(ids.size())))
        return;
    m_source->discard(ids);
}

bool ActivityWindow::anyToSave(const std::vector<std::uint64_t>& selected) const {
    if (selected.empty())
        return m_source->outboxSize() > 0 || std::any_of(m_entries.begin(), m_entries.end(), inOutbox);
    return !selectedIds(true).empty();
}

void ActivityWindow::saveAdif() {
    if (m_source == nullptr)
        return;
    const std::vector<std::uint64_t> ids = selectedIds(false); // none selected: all of them
    // Asked before the file is: a file without a single QSO is never written.
    if (!anyToSave(ids)) {
        m_messages->showMessage(nothingToSaveMessage());
        return;
    }
    const QString path = m_askSavePath(this);
    if (path.isEmpty())
        return;
    const QString adif = m_source->adifOf(ids);
    const int records = adifRecordCount(adif);
    if (records == 0) { // sent or discarded meanwhile
        m_messages->showMessage(nothingToSaveMessage());
        return;
    }
    QSaveFile file(path);
    const QByteArray text = adif.toUtf8();
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size() || !file.commit()) {
        m_messages->showError(QStringLiteral("No se ha podido guardar el fichero %1:\r\n%2")
                                  .arg(QDir::toNativeSeparators(path), file.errorString()));
        return;
    }
    m_messages->showMessage(savedMessage(records, path));
}

void ActivityWindow::rememberSize() const {
    if (m_stateFile.isEmpty())
        return;
    QSettings state(m_stateFile, QSettings::IniFormat);
    state.setValue(kSizeKey, size());
}

void ActivityWindow::showEvent(QShowEvent* event) {
    refreshStates();
    m_clock->start();
    QWidget::showEvent(event);
}

void ActivityWindow::hideEvent(QHideEvent* event) {
    m_clock->stop();
    rememberSize();
    QWidget::hideEvent(event);
}

void ActivityWindow::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // The failed rows' colour is chosen against the palette.
    if ((event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange) && m_clock != nullptr)
        reload();
}

} // namespace mvkl
