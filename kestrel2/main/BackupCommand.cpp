/*
 * Implements the backup mode that runs without a window. It registers the mode's command-line
 * options, then checks them and runs a search followed by a line backup. RunBackupCommand parses
 * the arguments itself. It returns nothing when no backup is asked for, so the normal start goes
 * on, and otherwise returns one of the BackupExit statuses. A run opens a Buslink at the given
 * port and settings and searches each contiguous run of the given addresses. It then hands the
 * units that answered, with their settings, to LineBackup, whose unitDone reports each unit on
 * stdout or stderr.
 */
#include "BackupCommand.h"

#include "config/LineBackup.h"
#include "line/PortMap.h"
#include "link/ActuatorSearch.h"
#include "search/UnitSearch.h"
#include "shell/Buslink.h"

#include <QCommandLineParser>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTextStream>

#include <cstdio>
#include <exception>

namespace kestrel2 {

namespace {
const QString BackupOption = QStringLiteral("backup");
const QString PortOption = QStringLiteral("port");
const QString SettingsOption = QStringLiteral("settings");
const QString UnitsOption = QStringLiteral("units");
const QString TimeoutOption = QStringLiteral("timeout");

// Static streams, so all messages share one buffer per stream; Qt::endl flushes each line.
QTextStream& out()
{
    static QTextStream stream(stdout);
    return stream;
}
QTextStream& err()
{
    static QTextStream stream(stderr);
    return stream;
}

// Every argument error goes to stderr with a pointer to --help and gives exit status 2.
int usage(const QString& why)
{
    err() << "kestrel2: " << why << " (try --help)" << Qt::endl;
    return BackupUsageError;
}
}  // namespace

void AddBackupOptions(QCommandLineParser& parser)
{
    parser.addOption({BackupOption,
                      QStringLiteral("Back up the configuration of every actuator that answers on the line into "
                                     "FOLDER (one document each and a summary CSV), without a window."),
                      QStringLiteral("FOLDER")});
    parser.addOption({PortOption, QStringLiteral("With --backup: the port number of the line (as in the connection "
                                                 "window)."),
                      QStringLiteral("N")});
    parser.addOption({SettingsOption, QStringLiteral("With --backup: the line settings (default 9600,e,8,1)."),
                      QStringLiteral("B,P,8,S")});
    parser.addOption({UnitsOption, QStringLiteral("With --backup: the addresses asked, e.g. 1-247 (the default) or "
                                                  "3,7,12-14."),
                      QStringLiteral("LIST")});
    parser.addOption({TimeoutOption, QStringLiteral("With --backup: the reply time-out per try in milliseconds "
                                                    "(default: short for the search, 2000 for the readings)."),
                      QStringLiteral("MS")});
    parser.setApplicationDescription(
        parser.applicationDescription() +
        QStringLiteral("\n\nBackup mode (--backup): exit status 0 when every actuator that answered was backed up, "
                       "1 when one or more could not be (or none answered), 2 for a usage error, 3 when the line or "
                       "the folder could not be opened. Existing documents are never overwritten: a new one is "
                       "written beside under a new name."));
}

std::optional<int> RunBackupCommand(QCommandLineParser& parser, const QStringList& arguments)
{
    // The parser is the program's own, so an option that neither it nor AddBackupOptions knows
    // makes parsing fail here.
    const bool parsed = parser.parse(arguments);
    if (!parsed) {
        // A bad option in the backup mode is its own usage error; otherwise the program's
        // parser reports it as it always did.
        for (const QString& a : arguments)
            if (a == QLatin1String("--backup") || a.startsWith(QLatin1String("--backup=")))
                return usage(parser.errorText());
        // Without --backup in the arguments, a parse failure is left to the caller: nothing is
        // returned.
        return std::nullopt;
    }
    const bool backupAsked = parser.isSet(BackupOption);
    const bool lineOptions = parser.isSet(PortOption) || parser.isSet(SettingsOption) || parser.isSet(UnitsOption) ||
                             parser.isSet(TimeoutOption);
    if (!backupAsked) {
        // Line options given without --backup are a usage error rather than being ignored.
        if (lineOptions) return usage(QStringLiteral("--port, --settings, --units and --timeout go with --backup"));
        return std::nullopt;
    }
    // --help and --version take precedence over a backup and are left to the caller.
    if (parser.isSet(QStringLiteral("help")) || parser.isSet(QStringLiteral("version"))) return std::nullopt;
    if (!parser.positionalArguments().isEmpty())
        return usage(QStringLiteral("unexpected argument '%1'").arg(parser.positionalArguments().first()));

    const QString folder = parser.value(BackupOption);
    if (folder.trimmed().isEmpty()) return usage(QStringLiteral("--backup needs a folder"));
    bool ok = false;
    const int port = parser.value(PortOption).toInt(&ok);
    // The port counts only when the option is present and parses to a number from 1 to 255. Both
    // --port 0 and --port abc give exit 2.
    if (!parser.isSet(PortOption) || !ok || port < 1 || port > 255)
        return usage(QStringLiteral("--backup needs --port N, a port number 1 to 255"));
    const QString settings = parser.isSet(SettingsOption) ? parser.value(SettingsOption) : QStringLiteral("9600,e,8,1");
    // Only the listed baud rates and 8 data bits are accepted, with stop bits 1 or 2 and the
    // parity letter in either case. Example: 19200,N,8,2 passes and 9600,e,7,1 fails.
    static const QRegularExpression settingsForm(
        QStringLiteral("^(300|600|1200|2400|4800|9600|19200|38400|57600|115200),[neoNEO],8,[12]$"));
    if (!settingsForm.match(settings).hasMatch())
        return usage(QStringLiteral("bad --settings '%1': want baud,parity,8,stop such as 9600,e,8,1").arg(settings));
    QList<int> units;
    QString why;
    // Without --units, addresses 1 to 247 are asked. ParseAddressList fills units, or on failure
    // fills the reason.
    if (!ParseAddressList(parser.isSet(UnitsOption) ? parser.value(UnitsOption) : QStringLiteral("1-247"), units, &why))
        return usage(QStringLiteral("bad --units: ") + why);
    // 0 stands for "no --timeout given" and is passed as it is to the search plan and to the
    // backup.
    int timeoutMs = 0;
    if (parser.isSet(TimeoutOption)) {
        timeoutMs = parser.value(TimeoutOption).toInt(&ok);
        if (!ok || timeoutMs < 1 || timeoutMs > 60000)
            return usage(QStringLiteral("bad --timeout '%1': want 1 to 60000 ms").arg(parser.value(TimeoutOption)));
    }
    // mkpath also succeeds when the folder already exists, so only a failure to create it gives
    // exit 3.
    if (!QDir().mkpath(folder)) {
        err() << "kestrel2: cannot make the folder " << QDir::toNativeSeparators(folder) << Qt::endl;
        return BackupCannotStart;
    }

    buslink::Buslink link;
    // Properties are set up before the port and settings. Errors from setCommPort or setSettings
    // arrive as exceptions and give exit 3.
    link.InitProperties();
    try {
        link.setCommPort(qint16(port));
        link.setSettings(settings);
    } catch (const std::exception& e) {
        err() << "kestrel2: " << QString::fromLocal8Bit(e.what()) << Qt::endl;
        return BackupCannotStart;
    }

    // Who is there: a search of the units at the settings given (as after a search in the window).
    QList<BackupTarget> targets;
    {
        buslink::SearchPlan plan;
        QList<int> sorted = units;
        // Sorting lets the loop below find runs of consecutive addresses.
        std::sort(sorted.begin(), sorted.end());
        buslink::UnitSearch search(link);
        out() << "Searching port " << port << " (" << buslink::DevicePathForPort(port) << ") at " << settings << Qt::endl;
        // Contiguous runs of the addresses, each searched as one range.
        for (int i = 0; i < sorted.size();) {
            int j = i;
            while (j + 1 < sorted.size() && sorted.at(j + 1) == sorted.at(j) + 1) ++j;
            // Each run is searched only at the settings given, with the same time-out.
            plan = ActuatorSearchPlan(settings, false, 1, sorted.at(i), sorted.at(j), timeoutMs);
            for (const buslink::SearchHit& hit : search.run(plan)) targets << BackupTarget{hit.unit, hit.settings};
            // A search failure on any run stops the whole command with exit 3, even when earlier
            // runs found units.
            if (!search.failure().isEmpty()) {
                err() << "kestrel2: the search stopped: " << search.failure() << Qt::endl;
                return BackupCannotStart;
            }
            i = j + 1;
        }
    }
    // No answer at all counts as incomplete (exit 1), not as a failure to start.
    if (targets.isEmpty()) {
        err() << "kestrel2: no actuator answered" << Qt::endl;
        return BackupIncomplete;
    }

    LineBackup backup(link);
    backup.setFolder(folder);
    backup.setReplyTimeoutMs(timeoutMs);
    // A document already in the folder is never replaced; both are kept, so repeated runs add new
    // files beside the old ones.
    backup.setExistingDocument([](const QString&) { return ExistingDocument::KeepBoth; });
    QObject::connect(&backup, &LineBackup::unitDone, [](const BackupResult& r) {
        if (r.ok())
            out() << "address " << r.unit << ": " << QFileInfo(r.document).fileName() << Qt::endl;
        else
            err() << "address " << r.unit << ": not backed up: " << r.error << Qt::endl;
    });
    const bool allRead = backup.run(targets);
    if (!backup.failure().isEmpty()) err() << "kestrel2: " << backup.failure() << Qt::endl;
    // Prints, for example, "4 of 5 actuators backed up to" followed by the absolute folder path.
    out() << (backup.total() - backup.failures()) << " of " << backup.total() << " actuators backed up to "
          << QDir::toNativeSeparators(QFileInfo(folder).absoluteFilePath());
    if (!backup.summaryPath().isEmpty()) out() << "; summary " << QFileInfo(backup.summaryPath()).fileName();
    out() << Qt::endl;
    // The exit status follows run's own result: 0 only when every target was read.
    return allRead ? BackupAllRead : BackupIncomplete;
}

}  // namespace kestrel2
