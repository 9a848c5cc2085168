/*
 * Answers the application's skinned message boxes and finds controls by name for the tests. A
 * message box answerer polls every 5 ms for the active modal window. When that window is a visible
 * skinned box, it records the box's title, text and button captions, then presses the chosen
 * button. Its timer runs on the GUI thread, so it also fires inside the nested event loop that a
 * modal box runs. The control helpers look up children by objectName and read or write their
 * generic text property; a name that matches no child gives an empty string or does nothing.
 */
#include "AppTestSupport.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QVariant>

namespace apptest {

MessageBoxAnswerer::MessageBoxAnswerer(const QString& caption, QObject* parent)
    : QObject(parent), m_answer(caption) {
    m_timer.setInterval(5);
    connect(&m_timer, &QTimer::timeout, this, &MessageBoxAnswerer::Poll);
    m_timer.start();
}

QStringList MessageBoxAnswerer::texts() const {
    QStringList list;
    for (const SeenMessage& message : m_messages) {
        list.append(message.text);
    }
    return list;
}

void MessageBoxAnswerer::Poll() {
    QWidget* box = QApplication::activeModalWidget();
    if (box == nullptr || box->objectName() != QLatin1String("SkinnedMessageBox") || !box->isVisible()) {
        return;
    }
    SeenMessage message;
    message.title = box->findChild<QLabel*>(QStringLiteral("messageTitle"))->text();
    message.text = box->findChild<QLabel*>(QStringLiteral("messageText"))->text();
    QAbstractButton* chosen = nullptr;
    // Buttons are looked up as messageButton1, messageButton2 and so on, and the first missing
    // number ends the scan, so a box with only messageButton1 and messageButton3 shows one
    // caption.
    for (int i = 1;; ++i) {
        auto* button = box->findChild<QAbstractButton*>(QStringLiteral("messageButton%1").arg(i));
        if (button == nullptr) {
            break;
        }
        message.captions.append(button->text());
        if (chosen == nullptr && button->text() == m_answer) {
            chosen = button;
        }
    }
    // When no caption matches, the first button is pressed instead, and a box with no numbered
    // button is closed, so an unexpected box never blocks the test.
    if (chosen == nullptr) {
        chosen = box->findChild<QAbstractButton*>(QStringLiteral("messageButton1"));
    }
    message.pressed = chosen ? chosen->text() : QString();
    m_messages.append(message);
    if (chosen) {
        chosen->click();
    } else {
        box->close();
    }
}

QWidget* Control(const QWidget* window, const QString& name) {
    return window->findChild<QWidget*>(name);
}

QString TextOf(const QWidget* window, const QString& name) {
    const QWidget* control = Control(window, name);
    return control ? control->property("text").toString() : QString();
}

void SetTextOf(QWidget* window, const QString& name, const QString& text) {
    if (QWidget* control = Control(window, name)) {
        control->setProperty("text", text);
    }
}

} // namespace apptest
