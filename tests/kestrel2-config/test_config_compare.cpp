// The comparison of a document with an actuator's block, from tables: which fields
// differ, how numbers, lists and the tag name count as equal, and the register block
// read back as texts.
#include "config/ConfigurationDownload.h"
#include "config/ParameterComparison.h"
#include "config/ParameterMap.h"

#include <QtTest>

using namespace kestrel2;

namespace {
// A full form with one text per parameter. Its tag "VALVE 7 EAST" is exactly twelve characters.
FormValues baseForm()
{
    return {
        {"CmbCommsLossAction", "Goto Position"}, {"txtMinPosition", "3"},       {"txtMaxPosition", "100"},
        {"txtDeadband", "2.5"},                   {"txtMit", "10"},              {"txtMask", "129"},
        {"txtCommsLossPosition", "50"},           {"txtHysteresis", "1.5"},      {"txtSlowModeRange", "11"},
        {"txtJammedTime", "30"},                  {"txtManualMoveTravel", "8"},  {"txtWatchdogTime", "20"},
        {"CmbESDDI4", "ESD"},                     {"txtAnalogMax", "1023"},      {"txtCommsTimer", "17"},
        {"txtAddress", "247"},                    {"CmbBaud", "9600"},           {"cmbParityStop", "Odd Parity, 1 stop"},
        {"CmbDataBase", "MK 2"},                  {"txtTag", "VALVE 7 EAST"},
    };
}

// The block is the values DownloadWrites would send, in the order it gives them.
QList<int> blockOf(const FormValues& form)
{
    QList<int> block;
    for (const RegisterWrite& w : DownloadWrites(form)) block.append(w.value);
    return block;
}

using Edits = QMap<QString, QString>;
}  // namespace

class TestConfigCompare : public QObject {
    Q_OBJECT
private slots:
    void compare_data();
    void compare();
    void actuatorValuesReadTheBlockAsAnUploadWould();
    void differencesCarryFieldCaptionAndUnit();
};

// The rows pin down the comparison rules. Numbers compare as parsed and rounded to their register,
// and an empty or non-numeric text differs. List fields compare by entry, and the tag compares
// only as far as the block holds it.
void TestConfigCompare::compare_data()
{
    QTest::addColumn<Edits>("documentEdits");  // applied to the document's copy of the base form
    QTest::addColumn<QStringList>("expected");  // the controls that must differ, in register order

    QTest::newRow("identical") << Edits{} << QStringList{};
    QTest::newRow("one number") << Edits{{"txtMit", "11"}} << QStringList{"txtMit"};
    // " 10.0 " and "2.50" parse to the same numbers as 10 and 2.5.
    QTest::newRow("number written differently") << Edits{{"txtMit", " 10.0 "}, {"txtDeadband", "2.50"}}
                                                << QStringList{};
    QTest::newRow("tenths differ by a tenth") << Edits{{"txtHysteresis", "1.6"}} << QStringList{"txtHysteresis"};
    // 2.504 rounds to the same register value as 2.5, so no difference is found.
    QTest::newRow("a hundredth rounds into the same register") << Edits{{"txtDeadband", "2.504"}} << QStringList{};
    QTest::newRow("not a number") << Edits{{"txtAnalogMax", "lots"}} << QStringList{"txtAnalogMax"};
    QTest::newRow("empty field") << Edits{{"txtCommsTimer", ""}} << QStringList{"txtCommsTimer"};
    // The expected order is register order, not the edit order: the ESD input comes before the
    // baud rate.
    QTest::newRow("list entry") << Edits{{"CmbBaud", "19200"}, {"CmbESDDI4", "Network Control"}}
                                << QStringList{"CmbESDDI4", "CmbBaud"};
    QTest::newRow("list without a selection") << Edits{{"CmbCommsLossAction", ""}}
                                              << QStringList{"CmbCommsLossAction"};
    QTest::newRow("tag padded with blanks") << Edits{{"txtTag", "VALVE 7 EAST"}} << QStringList{};
    QTest::newRow("tag shorter") << Edits{{"txtTag", "VALVE 7"}} << QStringList{"txtTag"};
    // Only twelve characters reach the block, and "VALVE 7 EAST WING" begins with the base tag.
    QTest::newRow("tag past twelve characters") << Edits{{"txtTag", "VALVE 7 EAST WING"}} << QStringList{};
    QTest::newRow("first and last of the block") << Edits{{"CmbCommsLossAction", "Stop"}, {"txtTag", "X"}}
                                                 << QStringList{"CmbCommsLossAction", "txtTag"};
    // Every field is changed, so every control must differ, in ParameterMap order.
    QTest::newRow("every field") << Edits{{"CmbCommsLossAction", "Open"}, {"txtMinPosition", "4"},
                                          {"txtMaxPosition", "99"}, {"txtDeadband", "2.6"}, {"txtMit", "9"},
                                          {"txtMask", "1"}, {"txtCommsLossPosition", "51"}, {"txtHysteresis", "1"},
                                          {"txtSlowModeRange", "12"}, {"txtJammedTime", "31"},
                                          {"txtManualMoveTravel", "9"}, {"txtWatchdogTime", "21"},
                                          {"CmbESDDI4", "Network Control"}, {"txtAnalogMax", "1000"},
                                          {"txtCommsTimer", "18"}, {"txtAddress", "3"}, {"CmbBaud", "300"},
                                          {"cmbParityStop", "No Parity, 1 stop"}, {"CmbDataBase", "MK 1"},
                                          {"txtTag", "OTHER"}}
                                 << [] {
                                        QStringList all;
                                        for (const Parameter& p : ParameterMap()) all << p.control;
                                        return all;
                                    }();
}

void TestConfigCompare::compare()
{
    QFETCH(Edits, documentEdits);
    QFETCH(QStringList, expected);
    FormValues document = baseForm();
    // Each edit replaces the base form's entry for that control.
    for (auto it = documentEdits.cbegin(); it != documentEdits.cend(); ++it) document.insert(it.key(), it.value());
    // The actuator's side as an upload reads it from the registers the base form gives.
    const FormValues actuator = ActuatorValues(blockOf(baseForm()));
    QStringList differing;
    // Differences name their field by caption, so each is matched back to its control by scanning
    // ParameterMap. Both sides' values are then checked against the forms.
    for (const ParameterDifference& d : CompareParameters(document, actuator)) {
        const Parameter* p = nullptr;
        for (const Parameter& q : ParameterMap())
            if (q.caption == d.caption) p = &q;
        QVERIFY2(p, qPrintable(d.caption));
        differing << p->control;
        QCOMPARE(d.documentValue, document.value(p->control));
        QCOMPARE(d.actuatorValue, actuator.value(p->control));
    }
    QCOMPARE(differing, expected);
    // The comparison is symmetric in what it finds.
    QCOMPARE(CompareParameters(actuator, document).size(), expected.size());
}

void TestConfigCompare::actuatorValuesReadTheBlockAsAnUploadWould()
{
    QList<int> block = blockOf(baseForm());
    FormValues values = ActuatorValues(block);
    QCOMPARE(values.value("txtDeadband"), QStringLiteral("2.5"));
    QCOMPARE(values.value("CmbCommsLossAction"), QStringLiteral("Goto Position"));
    QCOMPARE(values.value("CmbBaud"), QStringLiteral("9600"));
    QCOMPARE(values.value("txtTag"), QStringLiteral("VALVE 7 EAST"));
    QVERIFY(CompareParameters(baseForm(), values).isEmpty());
    // Codes without a list entry are shown as codes, and differ from any entry.
    block[0] = 2;   // no action has code 2
    block[18] = 9;  // data base arrangement 9
    values = ActuatorValues(block);
    // An unknown code appears as the text "code N", which matches no list entry, so both fields
    // differ from the document.
    QCOMPARE(values.value("CmbCommsLossAction"), QStringLiteral("code 2"));
    QCOMPARE(values.value("CmbDataBase"), QStringLiteral("code 9"));
    QCOMPARE(CompareParameters(baseForm(), values).size(), 2);
    // A short block gives no texts for what it lacks, rather than reading past its end.
    values = ActuatorValues(block.mid(0, 20));
    QVERIFY(!values.contains("txtTag"));
    QVERIFY(values.contains("txtAddress"));
}

// A difference carries a short caption, a longer caption, the unit, and the document and actuator
// values. DescribeDifferences uses the longer caption, puts a non-empty unit in parentheses,
// writes an empty value as "(empty)" and joins lines with CRLF.
void TestConfigCompare::differencesCarryFieldCaptionAndUnit()
{
    FormValues document = baseForm();
    document.insert("txtDeadband", "3");
    document.insert("txtMask", "");
    const auto differences = CompareParameters(document, ActuatorValues(blockOf(baseForm())));
    QCOMPARE(differences.size(), 2);
    QCOMPARE(differences.at(0), (ParameterDifference{"Deadband", "Deadband", "%", "3", "2.5"}));
    QCOMPARE(differences.at(1), (ParameterDifference{"Aux input mask", "Auxiliary input mask", "", "", "129"}));
    QCOMPARE(DescribeDifferences(differences),
             QStringLiteral("Deadband (%): document 3, actuator 2.5\r\n"
                            "Auxiliary input mask: document (empty), actuator 129"));
}

QTEST_GUILESS_MAIN(TestConfigCompare)
#include "test_config_compare.moc"
