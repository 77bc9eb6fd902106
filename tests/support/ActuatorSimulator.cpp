/*
 * Drives the actuator-sim child through a PeerProcess. start launches it with a dump-file option
 * inside a temporary directory and reads the device path from its PORT output line. The simulator
 * is then driven by commands on its standard input, or asked for its state by signal. All three
 * dump readers (whole state, one unit, write log) go through dumpLines, then keep only the rows
 * their own regular expression matches. start must succeed first, or device stays empty for port()
 * and mapToPortNumber.
 */
#include "ActuatorSimulator.h"

#include "base/ConfigFolder.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSettings>
#include <QThread>

#include <csignal>

ActuatorSimulator::~ActuatorSimulator() { stop(); }

QString ActuatorSimulator::program()
{
    return PeerProcess::binaryDir() + "/tools/actuator-sim/actuator-sim";
}

bool ActuatorSimulator::start(const QStringList& options)
{
    QStringList args = options;
    // The dump path is always appended after the caller's options.
    args << "--dump" << dir.filePath("state.txt");
    if (!peer.start(program(), args, "READY", 10000)) {
        lastError = peer.errorText();
        return false;
    }
    // MultilineOption lets ^ match at any line start of the collected output, so the PORT line
    // need not come first; the first match wins.
    const QRegularExpression portLine("^PORT (\\S+)", QRegularExpression::MultilineOption);
    const auto match = portLine.match(QString::fromLocal8Bit(peer.output()));
    if (!match.hasMatch()) {
        lastError = "actuator-sim printed no PORT line: " + QString::fromLocal8Bit(peer.output());
        return false;
    }
    device = match.captured(1);
    return true;
}

void ActuatorSimulator::stop()
{
    peer.stop();
}

void ActuatorSimulator::kill()
{
    QProcess& process = peer.process();
    if (process.state() == QProcess::NotRunning) return;
    ::kill(pid_t(process.processId()), SIGKILL);
    // Waits up to 5000 ms so the killed process is reaped before the link is checked.
    process.waitForFinished(5000);
    // Its --link stays behind, pointing at a pseudo-terminal number that the next
    // pseudo-terminal made on this machine takes over. Gone with it, as the device of
    // an unplugged adapter is.
    if (QFileInfo(device).isSymLink()) QFile::remove(device);
}

void ActuatorSimulator::mapToPortNumber(int n) const
{
    QSettings ini(buslink::IniFilePath(), QSettings::IniFormat);
    // For n = 2 this writes Ports/2 = the device path; sync flushes it so the component reading
    // the INI file sees it at once.
    ini.setValue(QString("Ports/%1").arg(n), device);
    ini.sync();
}

void ActuatorSimulator::command(const QString& line)
{
    peer.send(line.toUtf8());
}

QList<QByteArray> ActuatorSimulator::dumpLines()
{
    const QString path = dir.filePath("state.txt");
    // Removing the old dump first keeps the polling below from taking a previous dump for the new
    // one.
    QFile::remove(path);
    ::kill(pid_t(peer.process().processId()), SIGUSR1);
    QDeadlineTimer deadline(5000);
    qint64 lastSize = -1;
    while (!deadline.hasExpired()) {
        // Wait until the file exists and has stopped growing.
        const QFileInfo info(path);
        // Needs two polls 50 ms apart with the same nonzero size: sizes 0, 120, 240, 240 stop on
        // the fourth poll. After 5 s it reads whatever is there.
        if (info.exists() && info.size() > 0 && info.size() == lastSize) break;
        lastSize = info.exists() ? info.size() : -1;
        QThread::msleep(50);
    }
    QFile file(path);
    // No file gives an empty list, so dump() is empty and value() returns -1.
    if (!file.open(QIODevice::ReadOnly)) return {};
    return file.readAll().split('\n');
}

QMap<int, int> ActuatorSimulator::dump()
{
    QMap<int, int> state;
    // Header and write lines don't match this pattern. A repeated reference keeps its last value.
    const QRegularExpression row("^\\s*(\\d+)\\s+(-?\\d+)\\s*$");
    for (const QByteArray& line : dumpLines()) {
        const auto m = row.match(QString::fromLatin1(line));
        if (m.hasMatch()) state.insert(m.captured(1).toInt(), m.captured(2).toInt());
    }
    return state;
}

QMap<int, int> ActuatorSimulator::dump(int unit)
{
    // The dump holds one section per unit, each starting with its header line.
    QMap<int, int> state;
    bool wanted = false;
    const QRegularExpression row("^\\s*(\\d+)\\s+(-?\\d+)\\s*$");
    for (const QByteArray& line : dumpLines()) {
        // A new dump header ends any selected section; "unit 3" then selects lines up to the next
        // unit or header when unit is 3.
        if (line.startsWith("# actuator-sim state dump")) wanted = false;
        if (line.startsWith("unit ")) wanted = line.mid(5).trimmed().toInt() == unit;
        const auto m = row.match(QString::fromLatin1(line));
        if (wanted && m.hasMatch()) state.insert(m.captured(1).toInt(), m.captured(2).toInt());
    }
    return state;
}

QList<QPair<int, int>> ActuatorSimulator::writes()
{
    QList<QPair<int, int>> written;
    const QRegularExpression row("^write\\s+(\\d+)\\s+(-?\\d+)\\s*$");
    for (const QByteArray& line : dumpLines()) {
        const auto m = row.match(QString::fromLatin1(line));
        if (m.hasMatch()) written.append({m.captured(1).toInt(), m.captured(2).toInt()});
    }
    return written;
}

int ActuatorSimulator::value(int reference)
{
    // A stored value of -1 looks the same as a missing reference.
    return dump().value(reference, -1);
}
