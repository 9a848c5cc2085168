#pragma once

// Helpers for the application tests: answering the skinned message boxes that open while a
// test runs, and finding controls of a window by their layout names.

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QWidget>

namespace apptest {

// Layout names of the main window's controls the tests read and write.
inline const QString kAddressBox = QStringLiteral("编辑框EX1");
inline const QString kResultBox = QStringLiteral("编辑框EX2");
inline const QString kStatusLabel = QStringLiteral("标签EX2");
// The message of a run that cannot reach the parsing service.
inline const QString kUnreachable = QStringLiteral("API调用接口抽疯了，暂时无法链接，无法提供解析服务！");

// One message box as the answerer saw it.
struct SeenMessage {
    QString title;
    QString text; // as shown: line breaks are "\n"
    QStringList captions;
    QString pressed;
};

// While it lives, answers every skinned message box that becomes the active modal window by
// pressing the button with `caption` (the first button when no button has that caption), and
// records what the box showed. Works for boxes opened from handlers (nested event loops) and
// from worker threads alike.
class MessageBoxAnswerer : public QObject {
    Q_OBJECT
public:
    explicit MessageBoxAnswerer(const QString& caption = QStringLiteral("知道了"), QObject* parent = nullptr);

    void setCaption(const QString& caption) { m_answer = caption; }
    const QList<SeenMessage>& seen() const { return m_messages; }
    int count() const { return int(m_messages.size()); }
    SeenMessage last() const { return m_messages.isEmpty() ? SeenMessage{} : m_messages.constLast(); }
    QStringList texts() const;

private:
    void Poll();

    QTimer m_timer;
    QString m_answer;
    QList<SeenMessage> m_messages;
};

// The child of `window` with the objectName `name`, or null.
QWidget* Control(const QWidget* window, const QString& name);
// Its `text` property.
QString TextOf(const QWidget* window, const QString& name);
// Sets its `text` property.
void SetTextOf(QWidget* window, const QString& name, const QString& text);

} // namespace apptest
