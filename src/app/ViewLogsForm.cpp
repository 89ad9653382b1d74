#include "app/ViewLogsForm.h"

#include "app/Artwork.h"
#include "core/AppUtils.h"
#include "core/Branding.h"
#include "platform/EventLog.h"

#include <QDateTime>
#include <QGuiApplication>
#include <QLocale>
#include <QPlainTextEdit>
#include <QScreen>
#include <QSysInfo>
#include <QVBoxLayout>

namespace pb {

namespace {

const char* TypeText(EventType type)
{
    switch (type) {
    case EventType::Error:
        return "Error";
    case EventType::Warning:
        return "Warning";
    case EventType::Information:
        return "Information";
    }
    return "Information";
}

/// The locale's long time format without its time-zone name: the zone is already applied.
QString LongTimeFormat(const QLocale& locale)
{
    const QString format = locale.timeFormat(QLocale::LongFormat);
    QString out;
    bool quoted = false;
    for (const QChar c : format) {
        if (c == u'\'')
            quoted = !quoted;
        // Drops the zone specifier t only outside quotes, since quoted text is literal. "HH:mm:ss
        // t" becomes "HH:mm:ss " here, and trimming then removes the space left behind.
        if (!quoted && c == u't')
            continue;
        out += c;
    }
    return out.trimmed();
}

} // namespace

TViewLogsForm::TViewLogsForm(const EventLog& log, QWidget* owner)
    : QDialog(owner,
        Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinMaxButtonsHint
            | Qt::WindowCloseButtonHint)
{
    setObjectName(QStringLiteral("ViewLogsForm"));
    setModal(true);
    resize(721, 457);

    Memo1 = new QPlainTextEdit(this);
    Memo1->setObjectName(QStringLiteral("Memo1"));
    Memo1->setReadOnly(true);
    Memo1->setLineWrapMode(QPlainTextEdit::NoWrap);
    Memo1->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(Memo1);

    FormCreate(log);

    if (const QScreen* screen = owner && owner->screen() ? owner->screen() : QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
}

void TViewLogsForm::FormCreate(const EventLog& log)
{
    setWindowIcon(ApplicationIcon());
    setWindowTitle(QString::fromStdString(Branding().productName + " - Logs"));
    Memo1->clear();
    QString text;
    for (const std::string& entry : ReadEventLogEntries(log, GetEventLogSourceName())) {
        // Each record's text ends with its own line break, so an empty line follows it.
        QString line = QString::fromStdString(entry);
        line.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
        text += line + u'\n';
    }
    Memo1->setPlainText(text);
}

std::vector<std::string> TViewLogsForm::ReadEventLogEntries(const EventLog& log, const std::string& sourceName)
{
    std::vector<EventRecord> records;
    try {
        records = log.ReadAll();
    } catch (const std::exception&) {
        return {};
    }
    const std::string computer = QSysInfo::machineHostName().toStdString();
    std::vector<std::string> out;
    for (size_t i = records.size(); i-- > 0;) {
        const EventRecord& record = records[i];
        if (record.source != sourceName)
            continue;
        TEventLogEntry entry;
        entry.number = static_cast<int64_t>(i) + 1;
        entry.time = record.time;
        entry.type = TypeText(record.type);
        entry.computer = computer;
        entry.data = { record.message };
        out.push_back(FormatRecord(entry));
    }
    return out;
}

std::string TViewLogsForm::FormatRecord(const TEventLogEntry& entry)
{
    const QLocale locale;
    const QDateTime local = QDateTime::fromSecsSinceEpoch(entry.time);
    const std::string date = (locale.toString(local.date(), QLocale::ShortFormat) + u' '
        + locale.toString(local.time(), LongTimeFormat(locale)))
                                 .toStdString();
    std::string data;
    for (const std::string& item : entry.data)
        data += item + ";";
    return "Number: " + std::to_string(entry.number) + "  Date: " + date
        + " ID: " + std::to_string(entry.eventId & 0xFFFF) + "  Type: " + entry.type
        + " Category: " + std::to_string(entry.category) + " User: " + entry.user + " Domain: " + entry.domain
        + " Computer: " + entry.computer + " Data: " + data + "\r\n";
}

} // namespace pb
