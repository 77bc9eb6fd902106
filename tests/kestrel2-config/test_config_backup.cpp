// The backup's pure parts from tables: file names made from tag names, free names beside
// taken ones, address lists, the document record and the summary CSV read back; and the
// engine writing into a folder that cannot hold it.
#include "config/ConfigurationDocument.h"
#include "config/LineBackup.h"
#include "config/ParameterComparison.h"
#include "config/ParameterMap.h"
#include "config/SiteSurveyReport.h"

#include <QSet>
#include <QTemporaryDir>
#include <QtTest>

using namespace kestrel2;

// Each `_data` slot supplies rows that QtTest feeds, one by one, to the test slot of the same
// name.
class TestConfigBackup : public QObject {
    Q_OBJECT
private slots:
    void fileName_data();
    void fileName();
    void freeFileName();
    void addressList_data();
    void addressList();
    void recordHoldsTheReading();
    void summaryReadsBack();
    void surveyOfAFolderWithoutSummary();
};

// The rows pin down BackupFileName's rules. Each run of unwanted characters becomes one
// underscore, and leading and trailing ones are dropped. The unit is padded to three digits and
// ".avc" appended. A tag with nothing usable left becomes "unit".
void TestConfigBackup::fileName_data()
{
    QTest::addColumn<QString>("tag");
    QTest::addColumn<int>("unit");
    QTest::addColumn<QString>("name");
    QTest::newRow("plain") << "FV-101" << 3 << "FV-101_003.avc";
    QTest::newRow("blanks inside and after") << "FV 101 INLET  " << 7 << "FV_101_INLET_007.avc";
    // No separator, drive colon or leading dot survives, so the name cannot point outside its
    // folder.
    QTest::newRow("path separators") << "../etc/pw" << 12 << "etc_pw_012.avc";
    QTest::newRow("windows separators and drive") << "C:\\TMP\\X" << 12 << "C_TMP_X_012.avc";
    QTest::newRow("leading dot") << ".hidden" << 1 << "hidden_001.avc";
    QTest::newRow("characters no file system likes") << "A*B?C<D>E|F\"G" << 247 << "A_B_C_D_E_F_G_247.avc";
    QTest::newRow("control characters") << QString("AB") + QChar(1) + "C" << 5 << "AB_C_005.avc";
    // The blank and the non-ASCII letter together collapse into a single underscore.
    QTest::newRow("beyond ASCII") << QString::fromUtf8("VENTIL Ä1") << 5 << "VENTIL_1_005.avc";
    QTest::newRow("empty") << "" << 9 << "unit_009.avc";
    QTest::newRow("only blanks and symbols") << "  ** " << 10 << "unit_010.avc";
}

void TestConfigBackup::fileName()
{
    QFETCH(QString, tag);
    QFETCH(int, unit);
    QFETCH(QString, name);
    QCOMPARE(BackupFileName(tag, unit), name);
}

// FreeFileName takes a predicate for taken names. A free name comes back unchanged; a taken one
// gets the first " (n)" suffix, counting from 2, that is also free.
void TestConfigBackup::freeFileName()
{
    QSet<QString> taken{"A_003.avc", "A_003 (2).avc"};
    const auto isTaken = [&taken](const QString& n) { return taken.contains(n); };
    QCOMPARE(FreeFileName("B_003.avc", isTaken), QStringLiteral("B_003.avc"));
    QCOMPARE(FreeFileName("A_003.avc", isTaken), QStringLiteral("A_003 (3).avc"));
}

// Units must lie in 1 to 247. Ranges expand in order, and a repeated unit keeps only its first
// place, as "5,5,4-6" gives 5, 4, 6. Any bad entry refuses the whole list.
void TestConfigBackup::addressList_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QList<int>>("units");
    QTest::newRow("list") << "3,7,12" << true << QList<int>{3, 7, 12};
    QTest::newRow("blanks and a range") << " 3, 12-14 ,7" << true << QList<int>{3, 12, 13, 14, 7};
    QTest::newRow("repeats once") << "5,5,4-6" << true << QList<int>{5, 4, 6};
    QTest::newRow("the whole range") << "1-247" << true << [] {
        QList<int> all;
        for (int i = 1; i <= 247; ++i) all << i;
        return all;
    }();
    QTest::newRow("0, the broadcast") << "0,3" << false << QList<int>{};
    QTest::newRow("248") << "248" << false << QList<int>{};
    QTest::newRow("reversed range") << "9-3" << false << QList<int>{};
    QTest::newRow("empty entry") << "3,,7" << false << QList<int>{};
    QTest::newRow("word") << "seven" << false << QList<int>{};
}

void TestConfigBackup::addressList()
{
    QFETCH(QString, text);
    QFETCH(bool, ok);
    QFETCH(QList<int>, units);
    // Pre-filled with 99 so a refusal can be shown to leave the list untouched.
    QList<int> parsed{99};
    QString why;
    QCOMPARE(ParseAddressList(text, parsed, &why), ok);
    if (ok) QCOMPARE(parsed, units);
    else QVERIFY(!why.isEmpty() && parsed == QList<int>{99});  // nothing changed on a refusal
}

namespace {
// A successful reading of unit 7 whose tag holds a comma and quotes, to exercise CSV quoting.
// Every register is 1 except the first.
BackupResult reading()
{
    BackupResult r;
    r.unit = 7;
    r.settings = "9600,e,8,1";
    r.tagName = "FV-101, \"WEST\"";
    r.format = "MK II";
    r.readAt = QDateTime(QDate(2026, 12, 11), QTime(19, 14, 5));
    r.document = "/backups/FV-101_WEST_007.avc";
    QList<int> block(ConfigurationBlockSize, 1);
    block[0] = 2;  // no loss-of-communications action has code 2
    r.values = ActuatorValues(block);
    r.values.insert("txtTag", r.tagName);
    return r;
}
}  // namespace

// The record holds one value per document field. A deadband register of 1 reads as 0.1, and the
// Site and Service Engineer values come straight from the arguments.
void TestConfigBackup::recordHoldsTheReading()
{
    const ConfigurationRecord record = BackupRecord(reading(), "Plant 4", "J. Doe");
    QCOMPARE(record.size(), DocumentFields().size());
    QCOMPARE(record.value("Tag name"), QStringLiteral("FV-101, \"WEST\""));
    QCOMPARE(record.value("Deadband"), QStringLiteral("0.1"));
    QCOMPARE(record.value("Baud rate"), QStringLiteral("300"));  // list position 0 + 1
    QCOMPARE(record.value("Comms loss action"), QString());     // a code without an entry leaves it empty
    QCOMPARE(record.value("Site"), QStringLiteral("Plant 4"));
    QCOMPARE(record.value("Service Engineer"), QStringLiteral("J. Doe"));
    QCOMPARE(record.value("Date"), FormatDateStamp(reading().readAt));
}

// A success and a failure are written to the summary and read back. This checks the header,
// quoting, the empty columns of a failed row, CRLF line ends and the round trip of values.
void TestConfigBackup::summaryReadsBack()
{
    BackupResult failed;
    failed.unit = 12;
    failed.settings = "9600,e,8,1";
    failed.error = "no reply from unit 12, within 300 ms";
    const QList<BackupResult> results{reading(), failed};
    const QByteArray csv = SummaryCsv(results);
    const QList<QByteArray> lines = csv.split('\n');
    QVERIFY(lines.first().startsWith("Address,Settings,Tag name,MK format,Document,Time of reading,Error,"
                                     "Action on Loss of communications,Analog minimum position (%),"));
    // The tag is quoted with its inner quotes doubled. The document column keeps only the file
    // name, not the folder, and the error column is empty.
    QVERIFY(csv.contains("7,\"9600,e,8,1\",\"FV-101, \"\"WEST\"\"\",MK II,FV-101_WEST_007.avc,2026-12-11T19:14:05,,"));
    // The failed row leaves tag, format, document and time empty; its error is quoted because it
    // holds a comma.
    QVERIFY(csv.contains("12,\"9600,e,8,1\",,,,,\"no reply from unit 12, within 300 ms\","));
    QVERIFY(csv.endsWith("\r\n"));
    QList<BackupResult> back;
    QString why;
    QVERIFY2(ReadSummaryCsv(csv, back, &why), qPrintable(why));
    QCOMPARE(back.size(), 2);
    QCOMPARE(back.at(0).tagName, reading().tagName);
    QCOMPARE(back.at(0).readAt, reading().readAt);
    QCOMPARE(back.at(0).document, QStringLiteral("FV-101_WEST_007.avc"));
    QCOMPARE(back.at(0).values, reading().values);
    QCOMPARE(back.at(1).error, failed.error);
    QVERIFY(back.at(1).values.isEmpty());
    // Anything else is refused, not half read.
    QVERIFY(!ReadSummaryCsv("Address,Tag\r\n3,X\r\n", back, &why));
    QVERIFY(!ReadSummaryCsv(csv + "9,too,few\r\n", back, &why));
    QVERIFY(why.contains("line 4"));
}

// Writes two real documents and one file that is not a database into a folder without a summary
// CSV. The survey loads the good ones in file-name order and lists the bad one as a problem
// instead of failing.
void TestConfigBackup::surveyOfAFolderWithoutSummary()
{
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    for (int unit : {12, 3}) {
        BackupResult r = reading();
        r.unit = unit;
        r.values.insert("txtAddress", QString::number(unit));
        r.values.insert("txtTag", QStringLiteral("TAG %1").arg(unit));
        const QString path = folder.filePath(BackupFileName(r.values.value("txtTag"), unit));
        QVERIFY(CreateEmptyDocument(path));
        QVERIFY(WriteFirstRecord(path, BackupRecord(r)));
    }
    QFile damaged(folder.filePath("broken.avc"));
    QVERIFY(damaged.open(QIODevice::WriteOnly) && damaged.write("not a database") > 0);
    damaged.close();
    SiteSurvey survey;
    QString why;
    QVERIFY2(LoadSiteSurvey(folder.path(), survey, &why), qPrintable(why));
    QCOMPARE(survey.actuators.size(), 2);
    QCOMPARE(survey.actuators.at(0).unit, 12);  // by file name: TAG_12_012.avc sorts before TAG_3_003.avc
    QCOMPARE(survey.actuators.at(1).tagName, QStringLiteral("TAG 3"));
    QCOMPARE(survey.problems.size(), 1);
    QVERIFY(survey.problems.first().startsWith("broken.avc: "));
    const QString html = SiteSurveyHtml(survey);
    QVERIFY(html.contains("No backup summary"));
    // The HTML sections follow the same file-name order as the list.
    QVERIFY(html.indexOf("Address 12 &mdash; TAG 12") < html.indexOf("Address 3 &mdash; TAG 3"));
    // An empty folder is no backup.
    QTemporaryDir empty;
    QVERIFY(!LoadSiteSurvey(empty.path(), survey, &why));
    QVERIFY(why.contains("holds no backup"));
}

QTEST_GUILESS_MAIN(TestConfigBackup)
#include "test_config_backup.moc"
