#pragma once

#include "control/Activity.h"

#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class QPushButton;
class QTableWidget;
class QTimer;

namespace mvkl {

class MessageSink;

// The "Actividad" window: the records and key checks the source lists,
// newest first, and the actions on the selected ones. Non-modal; it reads
// snapshots and never waits on forwarding. User-interface thread only.
class ActivityWindow : public QWidget {
    Q_OBJECT
public:
    // Asks where to save; an empty path means the user cancelled.
    using SavePathAsker = std::function<QString(QWidget* parent)>;

    // Without a source the list stays empty; without a message sink,
    // message boxes.
    explicit ActivityWindow(ActivitySource* source, MessageSink* messages = nullptr);
    ~ActivityWindow() override;

    // Replaces the file dialog of "Guardar ADIF…".
    void setSavePathAsker(SavePathAsker ask);

    // Re-reads the source, keeping the selection.
    void reload();

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void refreshStates();
    void updateButtons();
    // The selected entries; with outboxOnly, just the records the outbox
    // holds (pending, retrying or rejected).
    std::vector<std::uint64_t> selectedIds(bool outboxOnly) const;
    void retrySelected();
    void discardSelected();
    void saveAdif();

    ActivitySource* m_source = nullptr;
    std::unique_ptr<MessageSink> m_ownMessages;
    MessageSink* m_messages = nullptr;
    SavePathAsker m_askSavePath;
    std::vector<ActivityEntry> m_entries; // as the rows show them
    QTableWidget* m_table = nullptr;
    QPushButton* m_retry = nullptr;
    QPushButton* m_discard = nullptr;
    QPushButton* m_save = nullptr;
    QTimer* m_clock = nullptr;
};

} // namespace mvkl
