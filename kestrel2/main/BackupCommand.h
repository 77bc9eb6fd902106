#pragma once
// kestrel2 --backup FOLDER --port N [--settings B,P,8,S] [--units 1-247] [--timeout MS]:
// a backup of a line without a window, for scheduled backups. The units given are
// searched at the settings given, and each one that answers is backed up as the
// "Back up all" window does it; the exit status says how it went.
#include <QStringList>
#include <optional>

class QCommandLineParser;

namespace kestrel2 {

// Exit statuses of the backup mode.
enum BackupExit { BackupAllRead = 0, BackupIncomplete = 1, BackupUsageError = 2, BackupCannotStart = 3 };

// Adds the backup options and their description to the program's parser (for --help).
void AddBackupOptions(QCommandLineParser& parser);
// When the arguments ask for a backup: runs it and returns the exit status; otherwise nothing.
std::optional<int> RunBackupCommand(QCommandLineParser& parser, const QStringList& arguments);

}  // namespace kestrel2
