// Not a test: a separate program that starts a real drag of one file, so a test can drop it onto a
// window of its own process through the X server's drag-and-drop protocol.
//
//   stage_drag_source <file> <x> <y>
//
// Shows a 160 x 120 window at (x, y), outside the window manager's placement, and prints "ready"
// once it is on screen. A press of the left button in it starts a drag carrying the file's
// file:// address; when the drag ends the program prints "dropped <action>" (copy, move, link or
// none). The target reads the dropped data from this program after the drop, so it stays until
// its standard input ends.

#include <QApplication>
#include <QDrag>
#include <QFileInfo>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QSocketNotifier>
#include <QUrl>
#include <QWidget>
#include <QWindow>

#include <cstdio>
#include <functional>

#include <unistd.h>

namespace {

class Source : public QWidget {
public:
    explicit Source(QString path)
        : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint | Qt::X11BypassWindowManagerHint), m_path(std::move(path))
    {
        setWindowTitle(QStringLiteral("Drag source"));
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.fillRect(rect(), QColor(0x2c, 0x53, 0x64));
        p.setPen(Qt::white);
        p.drawText(rect(), Qt::AlignCenter, QFileInfo(m_path).fileName());
    }

    void mousePressEvent(QMouseEvent* e) override
    {
        if (e->button() != Qt::LeftButton)
            return;
        auto* drag = new QDrag(this);
        auto* mime = new QMimeData;
        mime->setUrls({QUrl::fromLocalFile(m_path)});
        drag->setMimeData(mime);
        const Qt::DropAction action = drag->exec(Qt::CopyAction);
        const char* name = action == Qt::CopyAction   ? "copy"
                           : action == Qt::MoveAction ? "move"
                           : action == Qt::LinkAction ? "link"
                                                      : "none";
        std::printf("dropped %s\n", name);
        std::fflush(stdout);
    }

private:
    QString m_path;
};

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    if (argc != 4) {
        std::fprintf(stderr, "usage: stage_drag_source <file> <x> <y>\n");
        return 2;
    }
    Source source(QFileInfo(QString::fromLocal8Bit(argv[1])).absoluteFilePath());
    source.setGeometry(QString::fromLatin1(argv[2]).toInt(), QString::fromLatin1(argv[3]).toInt(), 160, 120);
    source.show();
    // "ready" once the window is exposed: presses reach it from then on.
    QWindow* window = source.windowHandle();
    auto announce = [window] {
        static bool said = false;
        if (said || !window->isExposed())
            return;
        said = true;
        std::printf("ready\n");
        std::fflush(stdout);
    };
    class ExposeWatcher : public QObject {
    public:
        std::function<void()> f;
        bool eventFilter(QObject*, QEvent* e) override
        {
            if (e->type() == QEvent::Expose)
                f();
            return false;
        }
    } watcher;
    watcher.f = announce;
    window->installEventFilter(&watcher);
    announce();
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, [&input] {
        char buffer[256];
        if (::read(STDIN_FILENO, buffer, sizeof buffer) <= 0) {
            input.setEnabled(false);
            QApplication::exit(0);
        }
    });
    return app.exec();
}
