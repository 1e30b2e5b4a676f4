#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <boost/asio/ip/udp.hpp>

#include <atomic>

namespace mvkl {

class BalloonSink;
class DuplicateCheck;
class Outbox;
class QsoUploader;
class RecordNotes;
class SenderFilter;
class UploadSettingsSource;

// What happens to one received datagram: sender check, decode, edit, then
// post (or queue behind the records waiting for the same logbook), and show
// the outcome. Runs on the listener's worker threads; two may run at once.
// The settings are taken once per handling, all at one moment, so a change
// applies from the next datagram on. Everything given to the constructor
// (and the outbox) must outlive the handler.
class RecordHandler {
public:
    RecordHandler(const UploadSettingsSource& settings, QsoUploader& upload, BalloonSink& balloon,
                  SenderFilter& senders);

    // A sender's other traffic (heartbeats, status, radio information) is
    // dropped first; a record wrapped in a binary message or in XML goes on
    // as its ADIF text. Datagrams from a sender other than the logger's host
    // (when set) are dropped without a trace. With a duplicate check, a
    // datagram repeated byte for byte is dropped before anything reads it,
    // and a second copy of a QSO is listed as a duplicate, neither posted
    // nor kept, and shows no balloon. With an outbox, the record's
    // outcome (or its place in the queue) is kept before anything else is
    // read from it. Then throws what reading the call or band for the balloon
    // raises (the listener drops it): the record has been uploaded, or kept,
    // by then, and no balloon is shown.
    void IdUDPServer1UDPRead(const QByteArray& AData, const boost::asio::ip::udp::endpoint& sender);

    // The program ends before this datagram's turn: with unsent records
    // kept, its record waits in the outbox for the next run, unposted and
    // without a balloon. What the handler would drop is dropped. False when
    // nothing was kept.
    bool keepForLater(const QByteArray& AData, const boost::asio::ip::udp::endpoint& sender);

    // Where outcomes go besides the balloon, and records queue while others
    // wait; none by default. Set before the first datagram.
    void setOutbox(Outbox* outbox) { m_outbox = outbox; }
    // Where records that are neither posted nor kept are listed; none by
    // default. Set before the first datagram.
    void setNotes(RecordNotes* notes) { m_notes = notes; }
    // What recognises copies; none by default: every copy is posted. Set
    // before the first datagram.
    void setDuplicates(DuplicateCheck* duplicates) { m_duplicates = duplicates; }
    // Copies of a QSO are posted all the same, for a user who logs the same
    // station on purpose; repeated datagrams are still dropped. Off at first;
    // any thread, from the next datagram on.
    void setPostDuplicates(bool on) { m_postDuplicates = on; }

private:
    // A second copy of a QSO, listed as such unless copies are posted.
    bool listedAsCopy(const QString& record, const QDateTime& received, const QString& sender, const QString& call,
                      const QString& band);

    const UploadSettingsSource& m_settings;
    QsoUploader& m_upload;
    BalloonSink& m_balloon;
    SenderFilter& m_senders;
    Outbox* m_outbox = nullptr;
    RecordNotes* m_notes = nullptr;
    DuplicateCheck* m_duplicates = nullptr;
    std::atomic<bool> m_postDuplicates{false};
};

} // namespace mvkl
