#pragma once

#include "outbox/Outbox.h"
#include "service/UploadSettings.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <exception>
#include <optional>

#include <boost/asio/ip/udp.hpp>

#include <atomic>

namespace mvkl {

class BalloonSink;
class DuplicateCheck;
class QsoUploader;
class RecordNotes;
class SenderFilter;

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
    // nor kept, and shows no balloon. With an outbox that keeps records, the
    // record goes into it before anything else happens, and the outbox posts
    // it and shows how it went; otherwise it is posted here, and its outcome
    // listed in the outbox. Then throws what reading the call or band for the
    // balloon raises (the listener drops it): the record has been uploaded,
    // or kept, by then, and no balloon is shown.
    void IdUDPServer1UDPRead(const QByteArray& AData, const boost::asio::ip::udp::endpoint& sender);

    // A datagram that came but is not to be posted now (the program is
    // closing): read and edited as above, then kept in the outbox
    // (Outbox::keepUnsent: on the disk once the outbox's disconnect()
    // returns). False when dropped or not kept. No balloon.
    bool keepForLater(const QByteArray& AData, const boost::asio::ip::udp::endpoint& sender);

    // Where records go first, and outcomes besides the balloon; none by
    // default. Set before the first datagram.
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
    // A datagram that carries a record, ready to post or keep.
    struct Arrived {
        UploadSettings settings;       // taken once, at one moment
        QString record;                // edited once
        Outbox::Arrival arrival;       // with call and band read from the record
        std::exception_ptr unreadable; // what reading call or band raised
    };
    // Nothing for traffic that carries no record, for a sender not accepted
    // and for a message that can't be read (listed, when `noting`).
    std::optional<Arrived> arrive(const QByteArray& AData, const boost::asio::ip::udp::endpoint& sender, bool noting);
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
