#include <QApplication>
#include <gtest/gtest.h>

// The embedded web view needs shared OpenGL contexts, requested before the
// application object exists (as the program itself does).
int main(int argc, char** argv) {
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
