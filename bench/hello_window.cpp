// The yardstick of bench/startup_bench.py: the smallest Qt Widgets program with
// a window (a label in a window the size of the application's), started and
// measured the same way. Prints "primer cuadro" once its first frame is drawn,
// as the application logs its line right after the sign-in screen's first frame.
#include <QApplication>
#include <QLabel>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>
#include <cstdio>

namespace {
class HelloWindow : public QWidget {
public:
    HelloWindow() {
        auto* layout = new QVBoxLayout(this);
        layout->addWidget(new QLabel(QStringLiteral("Hola"), this), 0, Qt::AlignCenter);
        resize(1200, 800);
    }

protected:
    void paintEvent(QPaintEvent* event) override {
        QWidget::paintEvent(event);
        if (_painted) return;
        _painted = true;
        QTimer::singleShot(0, [] {
            std::puts("primer cuadro");
            std::fflush(stdout);
        });
    }

private:
    bool _painted = false;
};
} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    HelloWindow window;
    window.setWindowTitle(QStringLiteral("Hola"));
    window.show();
    return app.exec();
}
