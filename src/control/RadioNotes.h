#pragma once

#include <QString>

namespace mvkl {

// Where the radio bridge tells what the user should see in the activity
// list: one line per distinct failure (never one per poll) and one per
// command from the logbook. Any thread.
class RadioNotes {
public:
    enum class What {
        Unavailable, // the rig or the logbook could not be reached or refused; text says why
        Back,        // the rig answers again after a failure
        CommandDone, // a command from the logbook ran; text names it
        CommandFailed,
    };
    virtual ~RadioNotes() = default;
    virtual void radioNote(What what, const QString& radioName, const QString& text) = 0;
};

} // namespace mvkl
