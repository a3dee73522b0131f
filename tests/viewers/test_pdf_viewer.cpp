/*
 * Loads generated PDF documents into a real viewer widget and checks what it shows, where it
 * scrolls and what it reports. A PdfPage holds the window, the view and a record of the callbacks;
 * the tests hand over bytes, turn the event loop until an answer is recorded, and then question
 * both the view and the QPdfView behind it. Loading has to be answered before pages or zoom are
 * checked, and the answer counts add up over successive loads of one view.
 */
#include "PdfTestDocuments.h"
#include "PdfViewerPlugin.h"
#include "ViewerTestSupport.h"

#include <QPdfDocument>
#include <QPdfView>
#include <QPointer>
#include <QScrollBar>
#include <QVBoxLayout>
#include <QWidget>
#include <gtest/gtest.h>

using viewers::inkShare;
using viewers::waitUntil;
using viewers::writePdf;

namespace {

// A page-sized window holding one PDF view, with every callback recorded.
struct PdfPage {
    // Declared before the view, so it is destroyed after it, and the view's widget goes while its
    // parent still exists.
    QWidget window;
    std::unique_ptr<PdfDocumentView> view;
    int loaded = 0;
    QStringList failures;
    QList<int> pagesShown;

    PdfPage() {
        window.resize(800, 600);
        view = PdfViewerPlugin().createView(&window);
        auto* layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(view->widget());
        view->onLoaded = [this] { ++loaded; };
        view->onFailed = [this](const QString& error) { failures << error; };
        view->onCurrentPageChanged = [this](int page) { pagesShown << page; };
        window.show();
    }

    // A load is answered by success or by failure. Waiting on the sum ends the wait in both cases,
    // and a sum of 1 shows that a load was answered just once.
    int answers() const { return loaded + int(failures.size()); }
    // Gives null if the widget is not a QPdfView. Tests that read scroll bar, margins or zoom mode
    // depend on that type.
    QPdfView* pdfView() const { return qobject_cast<QPdfView*>(view->widget()); }
};

TEST(PdfViewer, ShowsADocumentLoadedFromItsBytes) {
    PdfPage page;
    ASSERT_TRUE(page.view);
    ASSERT_TRUE(page.pdfView());
    EXPECT_EQ(page.view->widget()->parentWidget(), &page.window);

    page.view->loadBytes(writePdf(4));
    ASSERT_TRUE(waitUntil([&] { return page.answers() > 0; }));
    EXPECT_EQ(page.loaded, 1);
    EXPECT_TRUE(page.failures.isEmpty()) << page.failures.join(u'\n').toStdString();
    EXPECT_EQ(page.view->pageCount(), 4);
    EXPECT_EQ(page.view->currentPage(), 0);

    // The document renders with its ink, and the widget shows it.
    QPdfDocument* document = page.pdfView()->document();
    // 595 x 842 is the size of A4 in points, so the page is rendered undistorted at one pixel per
    // point. The black band covers about a third of the page, hence the limits of 0.25 and 0.5: a
    // blank page or a wholly black one fails.
    const QImage first = document->render(0, QSize(595, 842));
    EXPECT_GT(inkShare(first), 0.25);
    EXPECT_LT(inkShare(first), 0.5);
    // Painting can come some turns of the loop after the load is reported, so the widget is
    // grabbed again and again until the ink shows.
    EXPECT_TRUE(waitUntil([&] { return inkShare(page.view->widget()->grab().toImage()) > 0.2; }))
        << "the first page is drawn in the widget";

    // Nothing more arrives for the same load.
    waitUntil([] { return false; }, 200);
    EXPECT_EQ(page.answers(), 1);
}

TEST(PdfViewer, MovesBetweenPagesAndZooms) {
    PdfPage page;
    page.view->loadBytes(writePdf(5));
    ASSERT_TRUE(waitUntil([&] { return page.loaded == 1; }));
    // Let the view settle (its scroll bar appears once it knows the document).
    waitUntil([] { return false; }, 100);
    // Drops the pages reported while loading, so that the 3 looked for below comes from
    // goToPage().
    page.pagesShown.clear();

    page.view->goToPage(3);
    EXPECT_TRUE(waitUntil([&] { return page.view->currentPage() == 3; }));
    EXPECT_TRUE(page.pagesShown.contains(3));
    const int scrolledTo = page.pdfView()->verticalScrollBar()->value();
    EXPECT_GT(scrolledTo, 0) << "the view scrolled down to the page";

    // Out-of-range pages stop at the ends.
    page.view->goToPage(99);
    // Pages count from 0, so 4 is the last of five: 99 ends there, and -2 ends at 0.
    EXPECT_TRUE(waitUntil([&] { return page.view->currentPage() == 4; }));
    page.view->goToPage(-2);
    EXPECT_TRUE(waitUntil([&] { return page.view->currentPage() == 0; }));
    page.view->goToPage(2);
    EXPECT_TRUE(waitUntil([&] { return page.view->currentPage() == 2; }));

    // Fitted to the width, the factor is the one that fills the width.
    const double fitted = page.view->zoom();
    // An A4 page is 595 points wide, with 72 points to the inch. On a screen of 96 dots per inch
    // that is 595 * 96 / 72 = 793 pixels at factor 1, so 750 pixels between the margins would give
    // a factor of about 0.95.
    const double ownWidth = 595.0 * page.pdfView()->logicalDpiX() / 72.0;
    const QMargins margins = page.pdfView()->documentMargins();
    const int shownWidth = page.pdfView()->viewport()->width() - margins.left() - margins.right();
    EXPECT_NEAR(fitted, shownWidth / ownWidth, 0.01);

    // A chosen factor holds and the reader stays on the same page.
    page.view->setZoom(2.0);
    EXPECT_DOUBLE_EQ(page.view->zoom(), 2.0);
    EXPECT_EQ(page.pdfView()->zoomMode(), QPdfView::ZoomMode::Custom);
    // Lets the layout for the new factor settle first, since a scroll position left unadjusted
    // would show another page.
    waitUntil([] { return false; }, 100);
    EXPECT_EQ(page.view->currentPage(), 2);
    page.view->setZoom(0.5);
    EXPECT_DOUBLE_EQ(page.view->zoom(), 0.5);
    // Nonsense factors are ignored.
    page.view->setZoom(0);
    page.view->setZoom(-1);
    EXPECT_DOUBLE_EQ(page.view->zoom(), 0.5);

    page.view->fitWidth();
    EXPECT_EQ(page.pdfView()->zoomMode(), QPdfView::ZoomMode::FitToWidth);
    // The window has not changed size since the first measurement, so fitting again must bring
    // back the same factor.
    EXPECT_NEAR(page.view->zoom(), fitted, 0.01);
}

TEST(PdfViewer, ABadDocumentFailsOnceWithAReadableError) {
    // Serves twice: cut in half as one of the bad documents, and whole as the good one that
    // follows each failure.
    const QByteArray valid = writePdf(2);
    struct Case {
        const char* what;
        QByteArray bytes;
    };
    const Case cases[] = {
        {"garbage", QByteArray("esto no es un PDF, solo texto suelto\n").repeated(50)},
        {"empty", QByteArray()},
        {"cut in half", valid.left(valid.size() / 2)},
        {"header only", QByteArray("%PDF-1.4\n")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PdfPage page;
        page.view->loadBytes(c.bytes);
        ASSERT_TRUE(waitUntil([&] { return page.answers() > 0; }));
        // Leaves time for a second answer, so that the counts below prove a single failure and no
        // late success.
        waitUntil([] { return false; }, 100);
        EXPECT_EQ(page.loaded, 0);
        ASSERT_EQ(page.failures.size(), 1);
        EXPECT_TRUE(page.failures.first().startsWith(QString::fromUtf8("El documento PDF")))
            << page.failures.first().toStdString();
        EXPECT_EQ(page.view->pageCount(), 0);

        // The same view then shows a good document.
        page.view->loadBytes(valid);
        ASSERT_TRUE(waitUntil([&] { return page.loaded == 1; }));
        EXPECT_EQ(page.view->pageCount(), 2);
        // Still the one failure from the bad bytes: the good load must not add another.
        EXPECT_EQ(page.failures.size(), 1);
    }
}

TEST(PdfViewer, ALaterDocumentReplacesTheFirst) {
    PdfPage page;
    page.view->loadBytes(writePdf(3));
    ASSERT_TRUE(waitUntil([&] { return page.loaded == 1; }));
    page.view->goToPage(2);
    ASSERT_TRUE(waitUntil([&] { return page.view->currentPage() == 2; }));

    page.view->loadBytes(writePdf(1));
    // loaded already stands at 1 from the first document, so 2 marks the second.
    ASSERT_TRUE(waitUntil([&] { return page.loaded == 2; }));
    EXPECT_EQ(page.view->pageCount(), 1);
    // The view stood on page 2, which a document of one page does not have, so it must be back at
    // the first.
    EXPECT_EQ(page.view->currentPage(), 0);
    EXPECT_TRUE(page.failures.isEmpty());
}

TEST(PdfViewer, TheViewGoesWithItsParentOrItsOwner) {
    {
        // The owner first: the widget goes with it.
        QWidget parent;
        auto view = PdfViewerPlugin().createView(&parent);
        view->loadBytes(writePdf(1));
        QPointer<QWidget> widget = view->widget();
        view.reset();
        // The parent is still alive here, so the widget can only have been destroyed by its view.
        EXPECT_TRUE(widget.isNull());
    }
    {
        // The parent first: the owner is left with no widget and still works.
        auto parent = std::make_unique<QWidget>();
        auto view = PdfViewerPlugin().createView(parent.get());
        int loaded = 0;
        view->onLoaded = [&] { ++loaded; };
        parent.reset();
        // Destroying the parent deletes its child widgets. The view must notice this and return
        // null, not a dangling pointer.
        EXPECT_EQ(view->widget(), nullptr);
        view->loadBytes(writePdf(1));
        EXPECT_TRUE(waitUntil([&] { return loaded == 1; }));
        // With no widget left there is nothing to compare; these calls must simply return without
        // touching the deleted one.
        view->goToPage(0);
        view->setZoom(1.5);
    }
}

} // namespace
