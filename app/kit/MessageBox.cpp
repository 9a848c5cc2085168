#include "app/kit/MessageBox.h"

#include "app/kit/Controls.h"

#include <QApplication>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QPixmapCache>
#include <QScreen>
#include <QVBoxLayout>

namespace app::kit {

namespace {

constexpr int kBoxWidth = 400;
constexpr int kMinimumHeight = 190;
constexpr int kMaximumTextHeight = 420;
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
    : SkinnedWindow(parent) {
    setObjectName(QStringLiteral("SkinnedMessageBox"));
    setWindowTitle(title);
    setMinimizeControlVisible(false);
    setBackgroundPixmap(DecodedPicture(picture));
    setBackgroundAlignment(Qt::AlignBottom); // the horizon of the message picture

    m_titleLabel = new Label(this);
    m_titleLabel->setObjectName(QStringLiteral("messageTitle"));
    m_titleLabel->setText(title);
    QFont titleFont = m_titleLabel->font();
    titleFont.setBold(true);
    m_titleLabel->setFont(titleFont);

    const QString shown = ShownText(text);
    m_textLabel = new Label(this);
    m_textLabel->setObjectName(QStringLiteral("messageText"));
    m_textLabel->setTextFormat(Qt::PlainText);
    m_textLabel->setWordWrap(true);
    m_textLabel->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_textLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_textLabel->setText(shown);
    auto* panel = new GroupBox(this);
    auto* panelLayout = new QVBoxLayout(panel);
    panelLayout->setContentsMargins(8, 8, 8, 8);
    panelLayout->addWidget(m_textLabel);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    for (qsizetype i = 0; i < captions.size(); ++i) {
        auto* button = new TextButton(captions.at(i), this);
        button->setObjectName(QStringLiteral("messageButton%1").arg(i + 1));
        button->setMinimumSize(std::max(76, button->sizeHint().width() + 16), 30);
        const int result = int(i) + 1;
        connect(button, &QAbstractButton::clicked, this, [this, result] { done(result); });
        buttons->addWidget(button);
        if (i == 0) {
            button->setFocus(Qt::OtherFocusReason);
        }
    }
    // With a single caption, Enter dismisses the box; with a choice, the user must pick one.
    if (captions.size() == 1) {
        findChild<TextButton*>(QStringLiteral("messageButton1"))->setDefault(true);
    }

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(14, 6, 14, 12);
    layout->setSpacing(10);
    layout->addWidget(m_titleLabel);
    layout->addWidget(panel, 1);
    layout->addLayout(buttons);

    // Size the box to its text, within reason; a very long text is cut, never a giant window.
    const int textWidth = kBoxWidth - 28 - 16;
    const QFontMetrics metrics(m_textLabel->font());
    const int textHeight = std::min(
        kMaximumTextHeight,
        metrics.boundingRect(QRect(0, 0, textWidth, kMaximumTextHeight), Qt::TextWordWrap, shown).height());
    setFixedSize(kBoxWidth, std::max(kMinimumHeight, textHeight + 16 + 110));
}

QString MessageBox::title() const {
    return m_titleLabel->text();
}

QString MessageBox::text() const {
    return m_textLabel->text();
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
