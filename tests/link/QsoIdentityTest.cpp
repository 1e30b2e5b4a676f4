/*
 * Tests qsoIdentity, which reduces an ADIF record to a key compared with ==, and identifies(),
 * which says whether that key can pick out a QSO at all. The first test compares one base record
 * with variants. The case of the call and of field names, field order, extra fields, the seconds
 * of time_on, and a band given only as a frequency must not change the key. A different minute,
 * date, band, mode or call must change it. The second test runs each record through editQsoRecord
 * first, so the mode compared is the one the edit leaves, and the third lists records that
 * identify nothing.
 */
#include "link/QsoIdentity.h"

#include "service/QsoRequest.h"

#include <gtest/gtest.h>

namespace mvkl {
namespace {

// Two records as the logbook would get them: same QSO or not.
TEST(QsoIdentity, SameCallDateMinuteBandAndModeIsTheSameQso) {
    // The base record is 15:10:45 on 20 m FT8. Each case's `same` says whether that case's key
    // must equal the base record's key.
    const QString base = "<call:5>EA1AB<qso_date:8>20240501<time_on:6>151045<band:3>20m<mode:3>FT8<eor>";
    struct Case {
        const char* name;
        QString other;
        bool same;
    };
    // The positive cases show that the key keeps only the minute: 1510, 151001 and 151045 all
    // match. A frequency of 14.074 counts as 20 m and 7.074 as another band.
    const Case cases[] = {
        {"identical", base, true},
        {"call in other case", "<call:5>ea1ab<qso_date:8>20240501<time_on:6>151045<band:3>20m<mode:3>FT8<eor>", true},
        {"field names in other case, other order, more fields",
         "<MODE:3>ft8 <RST_SENT:3>-10 <BAND:3>20M <Time_On:6>151045 <QSO_DATE:8>20240501 <CALL:5>EA1AB <EOR>", true},
        {"time on without seconds", "<call:5>EA1AB<qso_date:8>20240501<time_on:4>1510<band:3>20m<mode:3>FT8<eor>",
         true},
        {"other seconds of the minute", "<call:5>EA1AB<qso_date:8>20240501<time_on:6>151001<band:3>20m<mode:3>FT8<eor>",
         true},
        {"band from the frequency", "<call:5>EA1AB<qso_date:8>20240501<time_on:6>151045<freq:6>14.074<mode:3>FT8<eor>",
         true},
        {"a minute later", "<call:5>EA1AB<qso_date:8>20240501<time_on:6>151100<band:3>20m<mode:3>FT8<eor>", false},
        {"another day", "<call:5>EA1AB<qso_date:8>20240502<time_on:6>151045<band:3>20m<mode:3>FT8<eor>", false},
        {"other band", "<call:5>EA1AB<qso_date:8>20240501<time_on:6>151045<band:3>40m<mode:3>FT8<eor>", false},
        {"other band by frequency", "<call:5>EA1AB<qso_date:8>20240501<time_on:6>151045<freq:5>7.074<mode:3>FT8<eor>",
         false},
        {"other mode", "<call:5>EA1AB<qso_date:8>20240501<time_on:6>151045<band:3>20m<mode:3>FT4<eor>", false},
        {"other call", "<call:5>EA1AC<qso_date:8>20240501<time_on:6>151045<band:3>20m<mode:3>FT8<eor>", false},
    };
    for (const auto& c : cases) {
        // Names the failing case in the test output, since all cases share one EXPECT.
        SCOPED_TRACE(c.name);
        // Compares keys rather than records, so both how each record is reduced and operator== are
        // covered.
        EXPECT_EQ(qsoIdentity(base) == qsoIdentity(c.other), c.same);
    }
}

// The mode compared is the one the logbook keeps after the edit: a submode
// renamed to a second MODE field, after the mode it refines.
TEST(QsoIdentity, ModeIsTheSubmodeWhenTheLoggerSentOne) {
    // Builds a record at 15:10 on 20 m with the given mode fields and passes it through
    // editQsoRecord with an operator call, so the key is taken from the edited text.
    const auto edited = [](const char* modes) {
        return editQsoRecord(QString("<call:5>EA1AB<qso_date:8>20240501<time_on:4>1510<band:3>20m") + modes + "<eor>",
                             "EA4XYZ");
    };
    // MFSK with submode FT4 must give the same key as a plain FT4 mode.
    EXPECT_EQ(qsoIdentity(edited("<mode:4>MFSK<submode:3>FT4")), qsoIdentity(edited("<mode:3>FT4")));
    EXPECT_FALSE(qsoIdentity(edited("<mode:4>MFSK<submode:3>FT4")) ==
                 qsoIdentity(edited("<mode:4>MFSK<submode:3>JS8")));
    // MFSK with no submode differs from MFSK/FT4, so the submode is not simply dropped.
    EXPECT_FALSE(qsoIdentity(edited("<mode:4>MFSK<submode:3>FT4")) == qsoIdentity(edited("<mode:4>MFSK")));
}

TEST(QsoIdentity, RecordsWithoutCallDateOrTimeIdentifyNothing) {
    // Each record lacks a call, a date or a time, or has a length that can't be parsed. None may
    // yield an identifying key.
    const char* records[] = {
        "",
        "<qso_date:8>20240501<time_on:4>1510<band:3>20m<eor>",
        "<call:5>EA1AB<time_on:4>1510<eor>",
        "<call:5>EA1AB<qso_date:8>20240501<eor>",
        "<call:x>EA1AB<qso_date:8>20240501<time_on:4>1510<eor>", // a length that can't be read
    };
    for (const char* record : records) {
        SCOPED_TRACE(record);
        EXPECT_FALSE(qsoIdentity(record).identifies());
    }
    // Call, date and time are enough to identify a QSO; band and mode are not required.
    EXPECT_TRUE(qsoIdentity("<call:5>EA1AB<qso_date:8>20240501<time_on:4>1510<eor>").identifies());
}

} // namespace
} // namespace mvkl
