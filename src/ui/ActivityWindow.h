#pragma once

#include "control/Activity.h"

#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class QLabel;
class QPushButton;
class QTableWidget;
class QTimer;

namespace mvkl {

class MessageSink;

// The "Actividad" window: the records and key checks the source lists,
// newest first until a column header is clicked, what failed marked, and the
// actions on the selected ones. Non-modal; it reads snapshots and never waits
// on forwarding. It opens at a size that fits the screen and remembers the
// size the user leaves it at. User-interface thread only.
class ActivityWindow : public QWidget {
    Q_OBJECT
public:
    // Asks where to save; an empty path means the user cancelled.
    using SavePathAsker = std::function<QString(QWidget* parent)>;
    // Asks the user a yes-or-no question; true for yes.
    using Confirmer = std::function<bool(QWidget* parent, const QString& question)>;

    // Without a source the list stays empty; without a message sink,
    // message boxes. stateFile: where the window's size is kept (an INI
    // file); empty to keep nothing.
    explicit ActivityWindow(ActivitySource* source, MessageSink* messages = nullptr, const QString& stateFile = {});
    ~ActivityWindow() override;

    // Replace the file dialog of "Guardar ADIF…" and the question of "Descartar".
    void setSavePathAsker(SavePathAsker ask);
    void setConfirmer(Confirmer confirm);

    // Re-reads the source, keeping the selection and the order the user chose.
    void reload();

    // The question "Descartar" asks before it takes `count` records out.
    static QString discardQuestion(std::size_t count);
    // The line under the list when older lines are left out of it.
    static QString leftOutText(std::size_t count);

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void refreshStates();
    void updateButtons();
    // The entry a row shows, whatever order the rows are sorted in.
    const ActivityEntry* entryAt(int row) const;
    // The selected entries, newest first; with outboxOnly, just the records
    // the outbox holds (pending, retrying or rejected).
    std::vector<std::uint64_t> selectedIds(bool outboxOnly) const;
    bool anyToSave(const std::vector<std::uint64_t>& selected) const;
    void retrySelected();
    void discardSelected();
    void saveAdif();
    void rememberSize() const;

    ActivitySource* m_source = nullptr;
    std::unique_ptr<MessageSink> m_ownMessages;
    MessageSink* m_messages = nullptr;
    QString m_stateFile;
    SavePathAsker m_askSavePath;
    Confirmer m_confirm;
    std::vector<ActivityEntry> m_entries; // as the source gave them; rows point into it
    QTableWidget* m_table = nullptr;
    QPushButton* m_retry = nullptr;
    QPushButton* m_discard = nullptr;
    QPushButton* m_save = nullptr;
    QTimer* m_clock = nullptr;
    QLabel* m_leftOut = nullptr; // says how many older lines are not listed
};

} // namespace mvkl
