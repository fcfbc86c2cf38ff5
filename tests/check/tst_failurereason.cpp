// The reason of a check that did not play, from what the engine saw: the media libraries' own lines (as they
// word them), the way the source ended, and whether anything of it arrived.
#include "check/FailureReason.h"

#include <QtTest>

using namespace kestrova;
using Status = SourceEnd::Status;

// Feeds hand-made records of how a source ended to FailureReasonOf, and lists of stream types to
// NothingDecodableAmong, and compares the answers; no engine, server or network takes part. The
// two table-driven tests each pair a _data method, which fills the rows, with a method of the same
// name that Qt Test runs once per row. The last test builds its record by hand, for a source that
// was never opened. Status travels through the table as a QVariant, which is what this metatype
// declaration serves.
Q_DECLARE_METATYPE(SourceEnd::Status)

class TstFailureReason : public QObject {
    Q_OBJECT

private slots:
    // Values are streamed in the order of the columns below, and their types must match the
    // columns; a plain literal such as "http 404" is stored as a QString. Many rows differ from a
    // neighbour in one value, so that value alone must change the reason.
    void reasons_data() {
        QTest::addColumn<Status>("status");
        QTest::addColumn<bool>("received");
        QTest::addColumn<QStringList>("lines");
        QTest::addColumn<int>("redirects");  // redirects in a row at the end of the answers
        QTest::addColumn<bool>("undecodable");
        QTest::addColumn<QString>("reason");
        // Shared by three rows. The port and the time-out inside the address are digits that must
        // not be taken for a status code.
        const QString refused = "[tcp @ 0x55d0] Connection to tcp://127.0.0.1:9?timeout=10000000 failed: "
                                "Connection refused";
        const QString notFound = "[http @ 0x55d0] HTTP error 404 Not Found";
        QTest::newRow("refused") << Status::LoadingFailed << false << QStringList{refused} << 0 << false
                                 << Reason::Refused;
        QTest::newRow("lookup failed") << Status::LoadingFailed << false
                                       << QStringList{"[tcp @ 0x1] Failed to resolve hostname nosuch.invalid: "
                                                      "Name or service not known"}
                                       << 0 << false << Reason::NameNotResolved;
        // A temporary lookup failure gets the same reason as a permanent one.
        QTest::newRow("lookup unanswered") << Status::LoadingFailed << false
                                           << QStringList{"[tcp @ 0x1] Failed to resolve hostname a.b: Temporary "
                                                          "failure in name resolution"}
                                           << 0 << false << Reason::NameNotResolved;
        QTest::newRow("404") << Status::LoadingFailed << false << QStringList{notFound} << 0 << false << "http 404";
        // The summary comes last but gives just the class, 5XX; it must not displace the exact 503
        // of the line before.
        QTest::newRow("503 then the library's summary")
            << Status::LoadingFailed << false
            << QStringList{"[http @ 0x2] HTTP error 503 Service Unavailable", "Server returned 5XX Server Error reply"}
            << 0 << false << "http 503";
        // Without this line the same end, loading failed after data, would be Stalled, as in
        // "broken off after data".
        QTest::newRow("401 told by the status line alone")
            << Status::LoadingFailed << true << QStringList{"header='HTTP/1.1 401 Unauthorized'"} << 0 << false
            << "http 401";
        // Neither the 302 nor the 200 may become an "http ..." reason, so the way the source ended
        // decides.
        QTest::newRow("a redirect's status line names no cause")
            << Status::UnknownFormat << true << QStringList{"header='HTTP/1.1 302 Found'", "header='HTTP/1.1 200 OK'"}
            << 0 << false << Reason::NotMedia;
        // The order of the list matters: the 404 stands first, the refusal after it, and the
        // refusal is reported.
        QTest::newRow("the latest cause wins")
            << Status::LoadingFailed << false << QStringList{notFound, refused} << 0 << false << Reason::Refused;
        QTest::newRow("a cause outweighs the end")
            << Status::UnknownFormat << true << QStringList{notFound} << 0 << false << "http 404";
        QTest::newRow("lines without a cause")
            << Status::UnknownFormat << true << QStringList{"[hls @ 0x3] Skip ('#EXT-X-VERSION:3')"} << 0 << false
            << Reason::NotMedia;
        QTest::newRow("nothing decodes") << Status::NothingToPlay << true << QStringList{} << 0 << false
                                         << Reason::NothingDecodable;
        QTest::newRow("empty playlist") << Status::EmptyPlaylist << true << QStringList{} << 0 << false
                                        << Reason::EmptyPlaylist;
        QTest::newRow("endless playlist")
            << Status::EndlessPlaylist << true << QStringList{} << 0 << false << Reason::EndlessPlaylist;
        QTest::newRow("memory bound") << Status::TooMuchMemory << true << QStringList{} << 0 << false
                                      << Reason::TooMuchMemory;
        // This row and the next differ in `received` alone: false gives NothingReceived, true
        // gives Stalled.
        QTest::newRow("time-out, nothing came")
            << Status::Running << false << QStringList{} << 0 << false << Reason::NothingReceived;
        QTest::newRow("time-out after data")
            << Status::Running << true << QStringList{} << 0 << false << Reason::Stalled;
        QTest::newRow("broken off after data")
            << Status::LoadingFailed << true << QStringList{} << 0 << false << Reason::Stalled;
        // Nine redirects in a row make a loop, while two in the next row leave it Stalled. The
        // rows do not pin down where between the two the limit lies.
        QTest::newRow("redirected in a loop")
            << Status::LoadingFailed << true << QStringList{"header='HTTP/1.1 302 Found'"} << 9 << false
            << Reason::RedirectLoop;
        QTest::newRow("a redirect or two, then the end")
            << Status::LoadingFailed << true << QStringList{"header='HTTP/1.1 302 Found'"} << 2 << false
            << Reason::Stalled;
        // Data did arrive here, from the redirecting server, yet the refusal outweighs the Stalled
        // that data would otherwise suggest.
        QTest::newRow("a redirect to a refusing server")
            << Status::LoadingFailed << true << QStringList{refused} << 0 << false << Reason::Refused;
        // Equal to "time-out after data" but for `undecodable`, which must turn Stalled into
        // NothingDecodable even though the engine had not finished.
        QTest::newRow("time-out while reading a format nothing decodes")
            << Status::Running << true << QStringList{} << 0 << true << Reason::NothingDecodable;
        // The 200 belongs to the list, the later 404 to a segment; the earlier success must not
        // hide it.
        QTest::newRow("the HLS segments' 404")
            << Status::LoadingFailed << true << QStringList{"header='HTTP/1.1 200 OK'", notFound} << 0 << false
            << "http 404";
        // The fallback: with `received` true the same input is Stalled.
        QTest::newRow("no cause at all") << Status::LoadingFailed << false << QStringList{} << 0 << false
                                         << Reason::OpenFailed;
    }
    // QFETCH looks a column up by the variable's name and type, so a column renamed or retyped in
    // reasons_data must change here too.
    void reasons() {
        QFETCH(Status, status);
        QFETCH(bool, received);
        QFETCH(QStringList, lines);
        QFETCH(int, redirects);
        QFETCH(bool, undecodable);
        QFETCH(QString, reason);
        SourceEnd end;
        end.status = status;
        end.received = received;
        end.libraryLines = lines;
        end.redirects = redirects;
        end.undecodable = undecodable;
        QCOMPARE(FailureReasonOf(end), reason);
    }

    // A transport stream holds nothing decodable when its programs name pictures or sounds and no decoder takes
    // any; not while a stream's type leaves its codec to its descriptors, nor without a list of decoders.
    void nothingDecodableAmongStreamTypes_data() {
        QTest::addColumn<QList<int>>("types");
        QTest::addColumn<bool>("undecodable");
        QTest::newRow("AVS2 picture") << QList<int>{0xd2} << true;
        // Cues are neither picture nor sound, so they do not save a stream whose picture has no
        // decoder.
        QTest::newRow("AVS2 picture and cues") << QList<int>{0xd2, 0x86} << true;
        // One decodable track is enough: aac is in the decoder set below.
        QTest::newRow("AVS2 picture, AAC sound") << QList<int>{0xd2, 0x0f} << false;
        QTest::newRow("H.264 and AAC") << QList<int>{0x1b, 0x0f} << false;
        // Private data may still turn out to be decodable, so the answer stays false although the
        // picture is not.
        QTest::newRow("AVS2 picture, private data") << QList<int>{0xd2, 0x06} << false;
        // With no picture or sound named, nothing can be said to lack a decoder; the empty list
        // below follows the same rule.
        QTest::newRow("cues only") << QList<int>{0x86} << false;
        QTest::newRow("nothing announced") << QList<int>{} << false;
    }
    void nothingDecodableAmongStreamTypes() {
        QFETCH(QList<int>, types);
        QFETCH(bool, undecodable);
        // The rows rely on this set having h264 and aac and nothing for AVS2; adding an AVS2
        // decoder would overturn the rows that expect true.
        const QSet<QString> decoders{"h264", "aac", "mp3", "mpeg2video", "hevc"};
        QCOMPARE(NothingDecodableAmong(types, decoders), undecodable);
        // Run for each row, also those that are true with the set above: an empty set means the
        // decoders are unknown, not that none exist.
        QVERIFY(!NothingDecodableAmong(types, {}));
    }

    // A source refused before the engine was asked has no lines and nothing received; its refusal is the reason.
    void refusalsAreTheirOwnReason() {
        SourceEnd end;
        end.status = Status::NotOpened;
        end.refusal = Reason::ProtocolNotOpened;
        QCOMPARE(FailureReasonOf(end), Reason::ProtocolNotOpened);
        // The record keeps its NotOpened status, so this second call checks that the status alone,
        // with no refusal text, still gives ProtocolNotOpened.
        end.refusal.clear();
        QCOMPARE(FailureReasonOf(end), Reason::ProtocolNotOpened);
    }
};

// The guiless main creates a QCoreApplication, which is enough for strings and sets and needs no
// display.
QTEST_GUILESS_MAIN(TstFailureReason)
#include "tst_failurereason.moc"
