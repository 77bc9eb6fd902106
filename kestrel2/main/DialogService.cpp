/*
 * Implements the single DialogService. Each message, file or print request is either shown with
 * the matching Qt dialog or, in scripted mode, answered from queues. In both modes the request is
 * logged for later reading. The helpers map the service's enums to QMessageBox buttons and icons,
 * and map results back. Each queue is used front first, one entry per request, so tests queue
 * answers in the order in which the dialogs will be asked for.
 */
#include "DialogService.h"

#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>
#include <QPrintDialog>
#include <QPrinter>

namespace kestrel2 {

QString ApplicationTitle()
{
    return QStringLiteral("Kestrel II");
}

DialogService& DialogService::instance()
{
    // A function-local static: one service for the whole process, created on first use.
    static DialogService service;
    return service;
}

namespace {
// The answer to a scripted message with nothing queued and no responder: Ok, Yes or Retry, the
// first button of each set.
DialogAnswer firstButton(DialogButtons buttons)
{
    switch (buttons) {
    case DialogButtons::Ok:
    case DialogButtons::OkCancel: return DialogAnswer::Ok;
    case DialogButtons::YesNo:
    case DialogButtons::YesNoCancel: return DialogAnswer::Yes;
    case DialogButtons::RetryCancel: return DialogAnswer::Retry;
    }
    return DialogAnswer::Ok;
}

QMessageBox::StandardButtons standardButtons(DialogButtons buttons)
{
    switch (buttons) {
    case DialogButtons::Ok: return QMessageBox::Ok;
    case DialogButtons::OkCancel: return QMessageBox::Ok | QMessageBox::Cancel;
    case DialogButtons::YesNo: return QMessageBox::Yes | QMessageBox::No;
    case DialogButtons::YesNoCancel: return QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel;
    case DialogButtons::RetryCancel: return QMessageBox::Retry | QMessageBox::Cancel;
    }
    return QMessageBox::Ok;
}

// Any result not listed here, including Ok itself, reads as Ok.
DialogAnswer answerOf(int button)
{
    switch (button) {
    case QMessageBox::Cancel: return DialogAnswer::Cancel;
    case QMessageBox::Abort: return DialogAnswer::Abort;
    case QMessageBox::Retry: return DialogAnswer::Retry;
    case QMessageBox::Ignore: return DialogAnswer::Ignore;
    case QMessageBox::Yes: return DialogAnswer::Yes;
    case QMessageBox::No: return DialogAnswer::No;
    default: return DialogAnswer::Ok;
    }
}

QMessageBox::Icon iconOf(DialogIcon icon)
{
    switch (icon) {
    case DialogIcon::Information: return QMessageBox::Information;
    case DialogIcon::Warning: return QMessageBox::Warning;
    case DialogIcon::Critical: return QMessageBox::Critical;
    case DialogIcon::Question: return QMessageBox::Question;
    case DialogIcon::None: break;
    }
    return QMessageBox::NoIcon;
}
} // namespace

DialogAnswer DialogService::message(const QString& text, DialogButtons buttons, DialogIcon icon, const QString& title)
{
    // The answer starts as Ok, and the record keeps the title actually used.
    MessageRecord record{title.isEmpty() ? ApplicationTitle() : title, text, buttons, icon, DialogAnswer::Ok};
    if (scripted) {
        // A queued answer is taken as it is, even when it is not one of the buttons offered.
        if (!answers.isEmpty()) record.answer = answers.takeFirst();
        else if (responder) record.answer = responder(record);
        else record.answer = firstButton(buttons);
    } else {
        // The box is parented to the active window, so it is modal over that window. With no
        // active window it is a top-level box.
        QMessageBox box(iconOf(icon), record.title, text, standardButtons(buttons), QApplication::activeWindow());
        record.answer = answerOf(box.exec());
    }
    // The record is logged before the observer runs, so the observer already finds it in
    // messages().
    messageLog.append(record);
    if (observer) observer(record);
    return record.answer;
}

QString DialogService::fileName(FileDialogKind kind, const QString& caption, const QString& presetFileName,
                                const QString& filter, QWidget* parent)
{
    FileDialogRecord record{kind, caption, presetFileName, filter, QString()};
    if (scripted) {
        // An empty queue answers as a cancel.
        record.answer = fileAnswers.isEmpty() ? QString() : fileAnswers.takeFirst();
    } else {
        // Folder ignores the filter and uses the preset as the folder to start in.
        record.answer = kind == FileDialogKind::Open
                            ? QFileDialog::getOpenFileName(parent, caption, presetFileName, filter)
                        : kind == FileDialogKind::Save ? QFileDialog::getSaveFileName(parent, caption, presetFileName, filter)
                                                       : QFileDialog::getExistingDirectory(parent, caption, presetFileName);
    }
    fileLog.append(record);
    return record.answer;
}

bool DialogService::printDialog(QPrinter& printer, const QString& caption, QWidget* parent)
{
    // Captions are logged before any answer is known, so cancelled dialogs are logged too.
    printLog.append(caption);
    if (scripted) {
        const QString pdfPath = printAnswers.isEmpty() ? QString() : printAnswers.takeFirst();
        if (pdfPath.isEmpty()) return false;
        // Scripted printing goes to a PDF file at the queued path instead of to a printer.
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(pdfPath);
        return true;
    }
    QPrintDialog dialog(&printer, parent);
    dialog.setWindowTitle(caption);
    return dialog.exec() == QDialog::Accepted;
}

QStringList DialogService::messageTexts() const
{
    QStringList texts;
    for (const MessageRecord& m : messageLog) texts.append(m.text);
    return texts;
}

void DialogService::reset()
{
    // The scripted flag is left as it was.
    answers.clear();
    fileAnswers.clear();
    messageLog.clear();
    fileLog.clear();
    printAnswers.clear();
    printLog.clear();
    responder = nullptr;
    observer = nullptr;
}

} // namespace kestrel2
