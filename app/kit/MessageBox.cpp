#include "app/kit/MessageBox.h"

#include "app/kit/Controls.h"
#include "ui_MessageBox.h"

#include <QApplication>
#include <QPixmapCache>
#include <QScreen>

namespace app::kit {

namespace {

constexpr qsizetype kMaximumShownCharacters = 2000;
constexpr qsizetype kMaximumShownLines = 20;

// The message as shown: "\r\n" and a lone "\r" are line breaks too. A message from outside
// (a service's reply) can be huge; laying out megabytes of text would freeze the program, and
// no box could show it anyway, so it is cut, with "…" at the end.
QString ShownText(const QString& text) {
    QString shown = text.left(kMaximumShownCharacters + 1);
    shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(QLatin1Char('\r'), QLatin1Char('\n'));
    bool cut = text.size() > kMaximumShownCharacters;
    qsizetype at = -1;
    for (qsizetype line = 0; line < kMaximumShownLines; ++line) {
        at = shown.indexOf(QLatin1Char('\n'), at + 1);
        if (at < 0) {
            break;
        }
    }
    if (at >= 0) {
        shown.truncate(at);
        cut = true;
    }
    if (cut) {
        shown = shown.left(kMaximumShownCharacters) + QChar(0x2026);
    }
    return shown;
}

// The picture decoded. Decoding a JPEG of this size takes a noticeable part of the GUI
// thread's time, and every box of the program shows the same picture: it is decoded once and
// kept in the pixmap cache under a key made from its bytes.
QPixmap DecodedPicture(const QByteArray& picture) {
    const QString key = QStringLiteral("kit-message-picture-%1-%2").arg(qHash(picture)).arg(picture.size());
    QPixmap pixmap;
    if (!QPixmapCache::find(key, &pixmap)) {
        pixmap.loadFromData(picture);
        QPixmapCache::insert(key, pixmap);
    }
    return pixmap;
}

} // namespace

MessageBox::MessageBox(const QString& title, const QString& text, const QStringList& captions,
                       const QByteArray& picture, QWidget* parent)
    : SkinnedWindow(parent), m_ui(std::make_unique<Ui::MessageBox>()) {
    m_ui->setupUi(this);
    setWindowTitle(title);
    setBackgroundPixmap(DecodedPicture(picture));
    setBackgroundAlignment(Qt::AlignBottom); // the horizon of the message picture
    m_ui->messageTitle->setText(title);
    m_ui->messageText->setText(ShownText(text));

    for (qsizetype i = 0; i < captions.size(); ++i) {
        auto* button = new TextButton(captions.at(i), this);
        button->setObjectName(QStringLiteral("messageButton%1").arg(i + 1));
        const int result = int(i) + 1;
        connect(button, &QAbstractButton::clicked, this, [this, result] { done(result); });
        m_ui->buttonRow->addWidget(button);
        if (i == 0) {
            button->setFocus(Qt::OtherFocusReason);
            // With a single caption, Enter dismisses the box; with a choice, the user must pick one.
            button->setDefault(captions.size() == 1);
        }
    }

    // As tall as the message needs at the box's width; a very long one is cut, never a giant window.
    setFixedHeight(std::max(minimumHeight(), heightForWidth(width())));
}

MessageBox::~MessageBox() = default;

QString MessageBox::title() const {
    return m_ui->messageTitle->text();
}

QString MessageBox::text() const {
    return m_ui->messageText->text();
}

int MessageBox::Run() {
    setWindowModality(Qt::ApplicationModal);
    const int result = exec();
    return result > 0 ? result : 0;
}

int ShowMessageBox(const QString& title, const QString& text, const QStringList& captions,
                   const QByteArray& picture, QWidget* parent) {
    MessageBox box(title, text, captions, picture, parent);
    const QWidget* over = parent ? parent->window() : QApplication::activeWindow();
    if (over) {
        box.move(over->frameGeometry().center() - box.rect().center());
    } else if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        box.move(screen->availableGeometry().center() - box.rect().center());
    }
    return box.Run();
}

} // namespace app::kit
