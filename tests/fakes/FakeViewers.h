/*
 * Replaces the PDF, media and web viewers by factories that hand out scripted objects. A factory
 * gives ownership of the new viewer to the caller and keeps a raw pointer to drive it, plus a
 * shared reference to its record. Calls from the page under test write into that record; calls
 * from the test go the other way, through the callbacks the page has installed, and an unset
 * callback is skipped. Each factory remembers just its latest viewer, so a test with several must
 * save the earlier pointers and records itself.
 */
#pragma once

#include "PdfViewer.h"
#include "VideoPlayer.h"
#include "WebView.h"

#include <QPointer>
#include <QWidget>
#include <memory>

// Viewer plug-ins for widget tests: each creates a plain widget where the real
// one would show a document, a video or a web page, records what the page
// gave it, and lets the test answer (loaded, failed, ended). A record outlives
// its viewer, so a test can still read it after the page let the viewer go;
// `widgetLostEarly` tells that the page deleted the viewer's widget before the
// viewer itself (which then would delete it a second time).

struct FakeViewerRecord {
    // Cleared by the viewer's destructor; check it before using a factory's raw pointer, which is
    // not reset when the viewer goes.
    bool alive = true;
    bool widgetLostEarly = false;
};

class FakePdfDocument : public PdfDocumentView {
public:
    struct Record : FakeViewerRecord {
        QByteArray bytes;
        int loads = 0;
        int page = 0;
        double zoom = 1.0;
        int fits = 0;
    };

    // The settings are copied here, so changing the factory's fields later affects only views
    // created afterwards.
    FakePdfDocument(QWidget* parent, int pages, std::optional<QString> failure, bool answerAtOnce)
        : _widget(new QWidget(parent))
        , _pages(pages)
        , _failure(std::move(failure))
        , _answerAtOnce(answerAtOnce) {
        _widget->setObjectName(QStringLiteral("fakePdfWidget"));
    }
    ~FakePdfDocument() override {
        record->alive = false;
        // The QPointer turns null when someone else deletes the widget, for instance its parent.
        // That has to be noted before the delete below, which clears the pointer as well and is
        // harmless on null.
        if (!_widget) record->widgetLostEarly = true;
        delete _widget.data();
    }

    QWidget* widget() const override { return _widget; }
    void loadBytes(const QByteArray& document) override {
        record->bytes = document;
        ++record->loads;
        // The callback then runs inside loadBytes, so the page must have set onLoaded and onFailed
        // before loading. With answerAtOnce off, the load stays pending until the test calls
        // answer().
        if (_answerAtOnce) answer();
    }
    // Ends the load as configured.
    void answer() {
        // A configured failure wins over success, and calling this again repeats the same outcome.
        if (_failure) {
            if (onFailed) onFailed(*_failure);
        } else if (onLoaded) {
            onLoaded();
        }
    }
    // A document set to fail has no pages, even before the failure is reported.
    int pageCount() const override { return _failure ? 0 : _pages; }
    int currentPage() const override { return record->page; }
    void goToPage(int page) override {
        // Pages count from zero and are clamped: with 3 pages, 7 becomes 2 and -1 becomes 0. The
        // inner qMax keeps the upper bound at 0 for an empty document. The callback follows even
        // if the page stays the same.
        record->page = qBound(0, page, qMax(0, _pages - 1));
        if (onCurrentPageChanged) onCurrentPageChanged(record->page);
    }
    double zoom() const override { return record->zoom; }
    void setZoom(double factor) override { record->zoom = factor; }
    void fitWidth() override {
        // Fitting has no real width to work from, so it resets the zoom to 1.0, and the counter
        // tells it apart from setZoom(1.0).
        record->zoom = 1.0;
        ++record->fits;
    }

    std::shared_ptr<Record> record = std::make_shared<Record>();

private:
    // Guarded because the parent widget also owns it and may delete it first.
    QPointer<QWidget> _widget;
    int _pages;
    std::optional<QString> _failure;
    bool _answerAtOnce;
};

class FakePdfViewer : public PdfViewer {
public:
    int pages = 3;
    std::optional<QString> failWith;
    bool createNothing = false;
    bool answerAtOnce = true;
    FakePdfDocument* last = nullptr; // valid while last->record->alive
    std::shared_ptr<FakePdfDocument::Record> lastRecord;
    int created = 0;

    std::unique_ptr<PdfDocumentView> createView(QWidget* parent) override {
        // Returns before anything is recorded, so last, lastRecord and created still describe the
        // previous view.
        if (createNothing) return nullptr;
        auto view = std::make_unique<FakePdfDocument>(parent, pages, failWith, answerAtOnce);
        last = view.get();
        lastRecord = view->record;
        ++created;
        return view;
    }
};

class FakeMediaPlayback : public MediaPlayback {
public:
    struct Record : FakeViewerRecord {
        QUrl source;
        bool withVideo = false;
        bool playing = false;
        qint64 position = 0;
        qint64 duration = 0;
        float volume = 1.0f;
        QList<qint64> seeks;
        int plays = 0;
        int pauses = 0;
    };

    FakeMediaPlayback(QWidget* parent, bool withVideo)
        : _video(withVideo ? new QWidget(parent) : nullptr) {
        record->withVideo = withVideo;
        if (_video) _video->setObjectName(QStringLiteral("fakeVideoWidget"));
    }
    ~FakeMediaPlayback() override {
        record->alive = false;
        // A null widget counts as lost only if there was one; withVideo tells that case from
        // playback of sound alone.
        if (record->withVideo && !_video) record->widgetLostEarly = true;
        delete _video.data();
    }

    QWidget* videoWidget() const override { return _video; }
    void setSource(const QUrl& media) override { record->source = media; }
    void play() override {
        // Counts each request, even when already playing, whereas onPlayingChanged fires only on a
        // real change.
        ++record->plays;
        setPlaying(true);
    }
    void pause() override {
        ++record->pauses;
        setPlaying(false);
    }
    bool isPlaying() const override { return record->playing; }
    qint64 position() const override { return record->position; }
    qint64 duration() const override { return record->duration; }
    void seek(qint64 positionMs) override {
        record->seeks << positionMs;
        // Taken as given, without clamping to the duration: after ready(5000), seek(9000) leaves
        // the position at 9000.
        record->position = positionMs;
        if (onPositionChanged) onPositionChanged(positionMs);
    }
    bool setVolume(float volume) override {
        record->volume = volume;
        return true;
    }
    float volume() const override { return record->volume; }

    // What the real player reports.
    void ready(qint64 durationMs, QSize size = {1280, 720}) {
        // The duration is stored and announced before onReady, so a ready handler can already rely
        // on duration() and, for video, on the reported size.
        record->duration = durationMs;
        if (onDurationChanged) onDurationChanged(durationMs);
        if (record->withVideo && onVideoSizeChanged) onVideoSizeChanged(size);
        if (onReady) onReady();
    }
    void fail(const QString& error) {
        if (onFailed) onFailed(error);
    }
    void end() {
        // Moves to the end without onPositionChanged, then reports the stop before onEnded, so
        // isPlaying() is already false in the end handler. A later play() does not rewind.
        record->position = record->duration;
        setPlaying(false);
        if (onEnded) onEnded();
    }

    std::shared_ptr<Record> record = std::make_shared<Record>();

private:
    void setPlaying(bool playing) {
        // Suppresses repeated notifications: two play() calls in a row give one
        // onPlayingChanged(true).
        if (record->playing == playing) return;
        record->playing = playing;
        if (onPlayingChanged) onPlayingChanged(playing);
    }
    QPointer<QWidget> _video;
};

class FakeVideoPlayer : public VideoPlayer {
public:
    bool createNothing = false;
    FakeMediaPlayback* last = nullptr; // valid while lastRecord->alive
    std::shared_ptr<FakeMediaPlayback::Record> lastRecord;
    int created = 0;

    std::unique_ptr<MediaPlayback> createPlayback(QWidget* parent, bool withVideo) override {
        if (createNothing) return nullptr;
        auto p = std::make_unique<FakeMediaPlayback>(parent, withVideo);
        last = p.get();
        lastRecord = p->record;
        ++created;
        return p;
    }
};

class FakeWebPage : public EmbeddedWebPage {
public:
    struct Record : FakeViewerRecord {
        QString html;
        QUrl baseUrl;
        QList<QUrl> loaded;
    };

    explicit FakeWebPage(QWidget* parent)
        : _widget(new QWidget(parent)) {
        _widget->setObjectName(QStringLiteral("fakeWebWidget"));
    }
    ~FakeWebPage() override {
        record->alive = false;
        if (!_widget) record->widgetLostEarly = true;
        delete _widget.data();
    }

    QWidget* widget() const override { return _widget; }
    void setHtml(const QString& html, const QUrl& baseUrl) override {
        record->html = html;
        record->baseUrl = baseUrl;
    }
    void load(const QUrl& page) override { record->loaded << page; }

    // A navigation the page's content asks for: true when it was allowed.
    bool navigate(const QUrl& target, bool mainFrame) {
        // Without a handler every navigation is allowed. The answer is only returned, and nothing
        // is added to the loaded list.
        return allowNavigation ? allowNavigation(target, mainFrame) : true;
    }
    void resourceError(const QString& description, int code, const QString& domain, const QUrl& url) {
        if (onResourceError) onResourceError(description, code, domain, url);
    }

    std::shared_ptr<Record> record = std::make_shared<Record>();

private:
    QPointer<QWidget> _widget;
};

class FakeWebView : public WebView {
public:
    bool createNothing = false;
    FakeWebPage* last = nullptr; // valid while lastRecord->alive
    std::shared_ptr<FakeWebPage::Record> lastRecord;
    int created = 0;

    std::unique_ptr<EmbeddedWebPage> createPage(QWidget* parent) override {
        if (createNothing) return nullptr;
        auto p = std::make_unique<FakeWebPage>(parent);
        last = p.get();
        lastRecord = p->record;
        ++created;
        return p;
    }
};
