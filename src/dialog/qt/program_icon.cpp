// SPDX-License-Identifier: MIT
#include "dialog/qt/program_icon.h"

#include <QApplication>
#include <QEvent>
#include <QPixmap>
#include <QTimer>
#include <QString>

namespace porvanta::dialog {

QIcon programIcon() {
    const QIcon source = QIcon::fromTheme(QString::fromLatin1(iconThemeName),
                                          QIcon(QStringLiteral(":/porvanta/porvanta.ico")));
    // Drawn once at each size: a theme's scalable icon would otherwise
    // offer the window a single size, and the built-in one lacks some.
    QIcon icon;
    for (const int side : {16, 24, 32, 48, 64, 128}) {
        const QSize size(side, side);
        const QPixmap pixmap = source.pixmap(size, 1.0);
        if (pixmap.isNull()) continue;
        icon.addPixmap(pixmap.size() == size
                           ? pixmap
                           : pixmap.scaled(size, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    }
    return icon;
}

namespace {

// Watches a window for its first paint, which comes once it is on screen,
// and then sets the icon from the event loop, after that paint is done.
class FirstPaint : public QObject {
public:
    explicit FirstPaint(QWidget& window) : QObject(&window) { window.installEventFilter(this); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint) {
            watched->removeEventFilter(this);
            QTimer::singleShot(0, [] { QApplication::setWindowIcon(programIcon()); });
            deleteLater();
        }
        return false;
    }
};

}  // namespace

void setProgramIconOnceDrawn(QWidget& window) { new FirstPaint(window); }

}  // namespace porvanta::dialog
