// The reason of a check that did not play, from what the engine saw: the media libraries' own lines (as they
// word them), the way the source ended, and whether anything of it arrived.
#include "check/FailureReason.h"

#include <QtTest>

using namespace kestrova;
using Status = SourceEnd::Status;

Q_DECLARE_METATYPE(SourceEnd::Status)

class TstFailureReason : public QObject {
    Q_OBJECT

private slots:
    void reasons_data() {
        QTest::addColumn<Status>("status");
        QTest::addColumn<bool>("received");
        QTest::addColumn<QStringList>("lines");
        QTest::addColumn<QString>("reason");
        const QString refused = "[tcp @ 0x55d0] Connection to tcp://127.0.0.1:9?timeout=10000000 failed: "
                                "Connection refused";
        const QString notFound = "[http @ 0x55d0] HTTP error 404 Not Found";
        QTest::newRow("refused") << Status::LoadingFailed << false << QStringList{refused} << Reason::Refused;
        QTest::newRow("lookup failed") << Status::LoadingFailed << false
                                       << QStringList{"[tcp @ 0x1] Failed to resolve hostname nosuch.invalid: "
                                                      "Name or service not known"}
                                       << Reason::NameNotResolved;
        QTest::newRow("lookup unanswered") << Status::LoadingFailed << false
                                           << QStringList{"[tcp @ 0x1] Failed to resolve hostname a.b: Temporary "
                                                          "failure in name resolution"}
                                           << Reason::NameNotResolved;
        QTest::newRow("404") << Status::LoadingFailed << false << QStringList{notFound} << "http 404";
        QTest::newRow("503 then the library's summary")
            << Status::LoadingFailed << false
            << QStringList{"[http @ 0x2] HTTP error 503 Service Unavailable", "Server returned 5XX Server Error reply"}
            << "http 503";
        QTest::newRow("401 told by the status line alone")
            << Status::LoadingFailed << true << QStringList{"header='HTTP/1.1 401 Unauthorized'"} << "http 401";
        QTest::newRow("a redirect's status line names no cause")
            << Status::UnknownFormat << true << QStringList{"header='HTTP/1.1 302 Found'", "header='HTTP/1.1 200 OK'"}
            << Reason::NotMedia;
        QTest::newRow("the latest cause wins")
            << Status::LoadingFailed << false << QStringList{notFound, refused} << Reason::Refused;
        QTest::newRow("a cause outweighs the end")
            << Status::UnknownFormat << true << QStringList{notFound} << "http 404";
        QTest::newRow("lines without a cause")
            << Status::UnknownFormat << true << QStringList{"[hls @ 0x3] Skip ('#EXT-X-VERSION:3')"}
            << Reason::NotMedia;
        QTest::newRow("nothing decodes") << Status::NothingToPlay << true << QStringList{} << Reason::NothingDecodable;
        QTest::newRow("empty playlist") << Status::EmptyPlaylist << true << QStringList{} << Reason::EmptyPlaylist;
        QTest::newRow("endless playlist")
            << Status::EndlessPlaylist << true << QStringList{} << Reason::EndlessPlaylist;
        QTest::newRow("memory bound") << Status::TooMuchMemory << true << QStringList{} << Reason::TooMuchMemory;
        QTest::newRow("time-out, nothing came") << Status::Running << false << QStringList{} << Reason::NothingReceived;
        QTest::newRow("time-out after data") << Status::Running << true << QStringList{} << Reason::Stalled;
        QTest::newRow("broken off after data") << Status::LoadingFailed << true << QStringList{} << Reason::Stalled;
        QTest::newRow("no cause at all") << Status::LoadingFailed << false << QStringList{} << Reason::OpenFailed;
    }
    void reasons() {
        QFETCH(Status, status);
        QFETCH(bool, received);
        QFETCH(QStringList, lines);
        QFETCH(QString, reason);
        SourceEnd end;
        end.status = status;
        end.received = received;
        end.libraryLines = lines;
        QCOMPARE(FailureReasonOf(end), reason);
    }

    // A source refused before the engine was asked has no lines and nothing received; its refusal is the reason.
    void refusalsAreTheirOwnReason() {
        SourceEnd end;
        end.status = Status::NotOpened;
        end.refusal = Reason::ProtocolNotOpened;
        QCOMPARE(FailureReasonOf(end), Reason::ProtocolNotOpened);
        end.refusal.clear();
        QCOMPARE(FailureReasonOf(end), Reason::ProtocolNotOpened);
    }
};

QTEST_GUILESS_MAIN(TstFailureReason)
#include "tst_failurereason.moc"
