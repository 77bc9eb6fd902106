/*
 * Turns a configuration record into report HTML and lays any such HTML out with QTextDocument,
 * either onto a printer page by page or onto one page image. The HTML has heading rows for site,
 * engineer and date, then one table row per parameter in ParameterMap order. PrintHtml and
 * RenderHtmlPage are the general entry points; the report functions just pass ReportHtml's output
 * to them. Both draw through paintPages, so a given usable page area breaks the text at the same
 * places on paper and in the preview.
 */
#include "ConfigurationReport.h"

#include "ParameterMap.h"

#include <QAbstractTextDocumentLayout>
#include <QPainter>
#include <QPrinter>
#include <QRegularExpression>
#include <QTextDocument>

namespace kestrel2 {

namespace {
// Finds the document field bound to a form control by a linear search of DocumentFields. An
// unknown control gives an empty field name.
QString fieldOf(const QString& control)
{
    for (const DocumentField& f : DocumentFields())
        if (f.control == control) return f.field;
    return QString();
}

// Escaped for rich text; runs of blanks (the date stamp has them) are kept.
QString cell(const QString& text)
{
    // Escaping comes first so the inserted entities are not escaped again. Each blank that follows
    // a blank becomes &nbsp;, so "a   b" keeps one plain space and two non-breaking ones instead
    // of collapsing to one.
    static const QRegularExpression blankAfterBlank(QStringLiteral("(?<= ) "));
    return text.toHtmlEscaped().replace(blankAfterBlank, QStringLiteral("&nbsp;"));
}

QString valueText(const Parameter& p, const ConfigurationRecord& record)
{
    const QString value = record.value(fieldOf(p.control));
    // The mask's decimal value is followed by its binary form when MaskBinaryText can convert it;
    // otherwise the stored value is shown alone.
    if (p.control == QLatin1String("txtMask")) {
        if (const auto binary = MaskBinaryText(value)) return value + QStringLiteral("  (binary ") + *binary + ')';
    }
    return value;
}

// Lays the report out for a page of pageSize device pixels on device and paints page after page.
template <typename NewPage>
void paintPages(QPainter& painter, QPaintDevice* device, const QSizeF& pageSize, const QString& html,
                int firstPage, int maxPages, NewPage newPage)
{
    // The layout uses the target device's metrics, so font sizes match its resolution. The
    // document margin is 0 because callers handle margins through the page size and the painter's
    // origin.
    QTextDocument document;
    document.documentLayout()->setPaintDevice(device);
    QFont font(QStringLiteral("Sans Serif"));
    font.setPointSizeF(10);
    document.setDefaultFont(font);
    document.setDocumentMargin(0);
    document.setHtml(html);
    document.setPageSize(pageSize);
    // Draws at most maxPages pages starting at firstPage. With 3 pages, firstPage 1 and maxPages
    // 1, only page 1 is drawn; a firstPage past the end draws nothing and leaves the device blank.
    const int pages = std::min(document.pageCount(), firstPage + maxPages);
    for (int page = firstPage; page < pages; ++page) {
        if (page > firstPage) newPage();
        painter.save();
        // The painter is shifted up by whole page heights and the drawing clipped to that page's
        // rectangle. With 297-pixel pages, page 2 comes from layout rows 594 to 891 but lands at
        // the top of the device.
        painter.translate(0, -page * pageSize.height());
        document.drawContents(&painter, QRectF(QPointF(0, page * pageSize.height()), pageSize));
        painter.restore();
    }
}
} // namespace

QString ReportHtml(const ConfigurationRecord& record)
{
    QString html;
    html += QStringLiteral("<h2>Kestrel II &mdash; Modbus Configuration report</h2>");
    html += QStringLiteral("<table cellpadding=\"3\" width=\"100%\">");
    const QList<QPair<QString, QString>> heading = {
        {QStringLiteral("Site:"), record.value(QStringLiteral("Site"))},
        {QStringLiteral("Service Engineer:"), record.value(QStringLiteral("Service Engineer"))},
        {QStringLiteral("Date configuration downloaded to actuator:"), record.value(QStringLiteral("Date"))},
    };
    for (const auto& row : heading)
        html += QStringLiteral("<tr><td nowrap><b>%1</b></td><td>%2</td></tr>").arg(cell(row.first), cell(row.second));
    html += QStringLiteral("</table>");
    html += QStringLiteral("<h3>Configuration</h3>");
    html += QStringLiteral("<table border=\"1\" cellspacing=\"0\" cellpadding=\"4\" width=\"100%\" "
                           "style=\"border-collapse: collapse; border-color: #808080;\">");
    html += QStringLiteral("<tr style=\"background-color: #e8e8e8;\"><th align=\"left\">Parameter</th>"
                           "<th align=\"left\">Register</th><th align=\"left\">Value</th>"
                           "<th align=\"left\">Unit</th><th align=\"left\">Range</th></tr>");
    for (const Parameter& p : ParameterMap()) {
        // A multi-register parameter shows its span: reference 40 over 2 registers gives "40-41".
        const QString registers = p.registers > 1 ? QStringLiteral("%1-%2").arg(p.reference).arg(p.reference + p.registers - 1)
                                                  : QString::number(p.reference);
        html += QStringLiteral("<tr><td>%1</td><td>%2</td><td>%3</td><td>%4</td><td>%5</td></tr>")
                    .arg(cell(p.caption), registers, cell(valueText(p, record)), cell(p.unit), cell(p.rangeLabel));
    }
    html += QStringLiteral("</table>");
    return html;
}

bool PrintReport(QPrinter& printer, const ConfigurationRecord& record)
{
    return PrintHtml(printer, ReportHtml(record), 100);
}

bool PrintHtml(QPrinter& printer, const QString& html, int maxPages)
{
    QPainter painter;
    if (!painter.begin(&printer)) return false;
    // The paint rectangle excludes the printer's margins, so the layout width is what remains
    // inside them.
    const QSizeF page = printer.pageLayout().paintRectPixels(printer.resolution()).size();
    bool pageFailed = false;
    // A failed page break is remembered but painting continues. The result is false if any page
    // break failed or the job could not be ended.
    paintPages(painter, &printer, page, html, 0, maxPages, [&] { pageFailed = pageFailed || !printer.newPage(); });
    return painter.end() && !pageFailed;
}

QImage RenderReportPage(const ConfigurationRecord& record, const QPageSize& pageSize, int dotsPerInch)
{
    return RenderHtmlPage(ReportHtml(record), 0, pageSize, dotsPerInch);
}

QImage RenderHtmlPage(const QString& html, int pageNumber, const QPageSize& pageSize, int dotsPerInch)
{
    // The image covers the whole sheet at the given resolution, on a white background.
    const QSize paper = pageSize.sizePixels(dotsPerInch);
    QImage image(paper, QImage::Format_RGB32);
    // Converts dots per inch to dots per metre, rounded: 100 dpi gives 3937.
    const int dotsPerMeter = int(dotsPerInch / 0.0254 + 0.5);
    image.setDotsPerMeterX(dotsPerMeter);
    image.setDotsPerMeterY(dotsPerMeter);
    image.fill(Qt::white);
    // The same margins a printer gets by default: 15 mm.
    const qreal margin = 15.0 / 25.4 * dotsPerInch;
    QPainter painter(&image);
    painter.translate(margin, margin);
    paintPages(painter, &image, QSizeF(paper.width() - 2 * margin, paper.height() - 2 * margin), html, pageNumber, 1,
               [] {});
    painter.end();
    return image;
}

} // namespace kestrel2
