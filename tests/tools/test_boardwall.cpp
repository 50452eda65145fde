// The board wall's pages made from a snapshot, without a server: every string that comes from a
// device is text in the HTML, the SVG and the JSON, whatever bytes it holds.
#include "boardwall.h"
#include "wallsite.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>
#include <QXmlStreamReader>

namespace
{

WallSnapshot Rack(const std::string &id, const std::string &path, const std::string &reason)
{
    WallSnapshot s;
    s.taken = RecordClock::now();
    WallBoard b;
    b.id = id;
    b.serial = id;
    b.path = path;
    b.com = 3;
    b.present = true;
    b.since = s.taken;
    b.record.BoardFound(id, s.taken);
    LedFlags flags = AllLedsOn();
    flags[5] = 0;
    b.record.RecordValid(flags, s.taken);
    b.hasResult = true;
    b.lastFlags = flags;
    b.lastValid = s.taken;
    b.silentReason = reason;
    s.boards.push_back(b);
    return s;
}

bool WellFormedXml(const std::string &text)
{
    QXmlStreamReader xml(QByteArray::fromStdString(text));
    while (!xml.atEnd())
        xml.readNext();
    return !xml.hasError();
}

} // namespace

class TestBoardWall : public QObject
{
    Q_OBJECT

private slots:
    void deviceStringsAreText_data();
    void deviceStringsAreText();
    void pathsNameBoardsOrNothing();
};

void TestBoardWall::deviceStringsAreText_data()
{
    QTest::addColumn<QByteArray>("text"); // as serial number, path and reason
    QTest::newRow("a script") << QByteArray("<script>alert(1)</script>");
    QTest::newRow("an attribute's end") << QByteArray("\"><img src=x onerror=alert(2)>");
    QTest::newRow("a single quote and an entity") << QByteArray("a'b&amp;c");
    QTest::newRow("not UTF-8, control bytes, a line end") << QByteArray("b\xff\x01\n\x7f");
    QTest::newRow("a cut UTF-8 character") << QByteArray("b\xc3");
    QTest::newRow("a CDATA end and a comment") << QByteArray("]]><!-- -->");
}

void TestBoardWall::deviceStringsAreText()
{
    QFETCH(QByteArray, text);
    const std::string bytes = text.toStdString();
    const WallSnapshot s = Rack(bytes, "/dev/" + bytes, "late: " + bytes);
    WallDiagrams diagrams;

    // HTML: no markup of the device's; the page's own tags only.
    for (const bool drawings : {true, false}) {
        const std::string page = WallPage(s, diagrams, drawings);
        QVERIFY(page.find("<script>alert") == std::string::npos);
        QVERIFY(page.find("<img") == std::string::npos);
        QCOMPARE(QString::fromUtf8(page.c_str()).toUtf8().toStdString(), page);
    }
    // SVG: well-formed, the picture and the tile's drawing alike.
    QVERIFY(WellFormedXml(*WallBoardSvg(s, bytes)));
    QVERIFY(WellFormedXml(*WallTileSvg(s, diagrams, bytes)));
    // JSON: strict, and the strings are the device's (bytes beyond UTF-8 as U+00XX).
    QJsonParseError error{};
    const QJsonDocument json =
        QJsonDocument::fromJson(QByteArray::fromStdString(WallJson(s)), &error);
    QCOMPARE(error.error, QJsonParseError::NoError);
    const QJsonObject board = json.array().at(0).toObject();
    QCOMPARE(board["kind"].toString(), QStringLiteral("board"));
    QCOMPARE(board["failed_now"].toArray(), QJsonArray({5}));
    if (QString::fromUtf8(text).toUtf8() == text)
        QCOMPARE(board["board"].toString().toUtf8(), text);
}

void TestBoardWall::pathsNameBoardsOrNothing()
{
    const WallSnapshot s = Rack("/dev/ttyACM0", "/dev/ttyACM0", "");
    WallDiagrams diagrams;
    const WallSource source = [&](const std::string *) { return s; };
    const auto metrics = [] { return std::string("# metrics\n"); };
    struct Case {
        const char *path;
        int status;
    };
    // Paths as civetweb gives them: %-escapes decoded, a NUL cutting the path short.
    const Case cases[] = {
        {"/", 200},
        {"/tiles", 200},
        {"/boards.json", 200},
        {"/metrics", 200},
        {"/wall.js", 200},
        {"/wall.css", 200},
        {"/favicon.svg", 200},
        {"/boards//dev/ttyACM0.svg", 200},
        {"/diagrams//dev/ttyACM0.svg", 200},
        {"/boards/.svg", 404},
        {"/boards/", 404},
        {"/boards//dev/ttyACM1.svg", 404},
        {"/../etc/passwd", 404},
        {"/boards/../metrics", 404},
        {"/wall.js/", 404},
        {"/boards//dev/ttyACM0.svg/", 404},
    };
    for (const Case &c : cases)
        QVERIFY2(WallSite(c.path, source, diagrams, metrics).status == c.status, c.path);
}

QTEST_GUILESS_MAIN(TestBoardWall)
#include "test_boardwall.moc"
