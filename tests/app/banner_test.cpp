// The browser banner above the fields: the real QWebEngineView showing pages from loopback
// servers, and real mouse events delivered through the application.
#include "app/banner.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QBuffer>
#include <QImage>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <QWindow>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/banner_browser.h"
#include "app/build_config.h"
#include "app/frmmain.h"
#include "tests/app/app_fixtures.h"

namespace kestrova {
namespace {

using namespace Qt::StringLiterals;
using testing::HttpOk;
using testing::HttpStatus;
using testing::Reply;
using testing::ScriptedServer;
using testing::WaitUntil;

// The errors pages report to the console while one of these lives: Qt logs them under the
// "js" category as critical messages. A script error the banner's own code let escape shows
// up here. (Chromium's own pages warn about things now and then; warnings are not kept.)
class ConsoleMessages {
  public:
    ConsoleMessages() {
        std::lock_guard lock(mutex_);
        current_ = this;
        previous_ = qInstallMessageHandler(&Handle);
    }
    ~ConsoleMessages() {
        std::lock_guard lock(mutex_);
        qInstallMessageHandler(previous_);
        current_ = nullptr;
    }
    ConsoleMessages(const ConsoleMessages&) = delete;
    ConsoleMessages& operator=(const ConsoleMessages&) = delete;

    [[nodiscard]] QStringList lines() const {
        std::lock_guard lock(mutex_);
        return lines_;
    }

  private:
    static void Handle(QtMsgType type, const QMessageLogContext& context, const QString& text) {
        QtMessageHandler forward = nullptr;
        {
            std::lock_guard lock(mutex_);
            if (current_ != nullptr && context.category != nullptr &&
                std::strcmp(context.category, "js") == 0) {
                if (type == QtCriticalMsg) current_->lines_.push_back(text);
                return;
            }
            forward = previous_;
        }
        if (forward != nullptr) forward(type, context, text);
    }

    // Qt's message handler is a plain function for the whole process.
    static inline std::mutex mutex_;
    static inline ConsoleMessages* current_ = nullptr;
    static inline QtMessageHandler previous_ = nullptr;
    QStringList lines_;
};

// Runs `script` in the page's main world and returns its value; invalid when no answer came.
QVariant RunScript(QWebEngineView& view, const QString& script) {
    // Shared: the answer may come after this function gave up waiting.
    auto answer = std::make_shared<std::optional<QVariant>>();
    view.page()->runJavaScript(script, [answer](const QVariant& value) { *answer = value; });
    if (!WaitUntil([&] { return answer->has_value(); })) return {};
    return **answer;
}

// Loads `url` into the view and waits for that load to end, successful or not.
bool Load(QWebEngineView& view, const QUrl& url) {
    bool finished = false;
    const auto connection = QObject::connect(&view, &QWebEngineView::loadFinished,
                                             [&] { finished = view.url() == url; });
    view.load(url);
    const bool ended = WaitUntil([&] { return finished; });
    QObject::disconnect(connection);
    return ended;
}

std::string Page(std::string_view html) {
    return HttpOk(html, "Content-Type: text/html; charset=utf-8\r\n");
}

// A bordered body with content much wider and taller than the strip.
constexpr char kBorderedPage[] = R"(<!DOCTYPE html>
<html><head><style>
  body { border: 4px solid #c00; margin: 0; }
  div { width: 3000px; height: 300px; }
</style></head><body><div>wide and tall</div></body></html>)";

// Counts the mouse events that reach the page.
constexpr char kCountingPage[] = R"(<!DOCTYPE html>
<html><body style="margin: 0; height: 100vh">counting
<script>
  var seen = {rightDown: 0, rightUp: 0, leftDown: 0, menu: 0};
  addEventListener('mousedown', function (e) {
    if (e.button == 2) seen.rightDown++;
    if (e.button == 0) seen.leftDown++;
  }, true);
  addEventListener('mouseup', function (e) { if (e.button == 2) seen.rightUp++; }, true);
  addEventListener('contextmenu', function (e) { seen.menu++; e.preventDefault(); }, true);
</script></body></html>)";

std::string PngBytes() {
    QImage image(8, 8, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes.toStdString();
}

std::map<std::string, Reply> Site() {
    return {
        {"/bordered", Reply{Page(kBorderedPage)}},
        {"/counting", Reply{Page(kCountingPage)}},
        {"/forms.xml", Reply{HttpOk("<?xml version=\"1.0\"?><forms><form name=\"a\"/></forms>",
                                    "Content-Type: application/xml\r\n")}},
        {"/mark.svg", Reply{HttpOk("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"40\" "
                                   "height=\"20\"><rect width=\"40\" height=\"20\"/></svg>",
                                   "Content-Type: image/svg+xml\r\n")}},
        {"/notes.txt",
         Reply{HttpOk("plain notes\nwith two lines\n", "Content-Type: text/plain\r\n")}},
        {"/mark.png", Reply{HttpOk(PngBytes(), "Content-Type: image/png\r\n")}},
        {"/bodyless",
         Reply{
             Page("<!DOCTYPE html><html><body>gone<script>"
                  "document.documentElement.removeChild(document.body);</script></body></html>")}},
        // The page's own scripts break the calls a script in its world would make.
        {"/hostile",
         Reply{Page("<!DOCTYPE html><html><body>x<script>"
                    "Element.prototype.setAttribute = function () { throw new Error('no'); };"
                    "Object.defineProperty(Document.prototype, 'body', {get: function () {"
                    " throw new Error('no body for you'); }});</script></body></html>")}},
        {"/missing", Reply{HttpStatus(404, "Not Found")}},
    };
}

class Banner : public ::testing::Test {
  public:
    void SetUp() override {
        window_.SetCreditPresenter([this](const QString& text) { credits_.push_back(text); });
        const testing::HomePageLoad home(window_);
        window_.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window_));
        // Tests load their own pages once the home page is in, so that its end does not pass
        // for the end of theirs.
        ASSERT_TRUE(home.Wait());
        ASSERT_NE(qobject_cast<QWebEngineView*>(window_.WebBrowser1()), nullptr);
    }

    QUrl Url(std::string_view target, const char* host = "127.0.0.1") const {
        return QUrl(QStringLiteral("http://%1:%2%3")
                        .arg(QString::fromLatin1(host))
                        .arg(site_.port())
                        .arg(QString::fromUtf8(target.data(), qsizetype(target.size()))));
    }

    QWebEngineView& browser() { return *qobject_cast<QWebEngineView*>(window_.WebBrowser1()); }
    // The module the window made its browser with (loaded once per process, so the same).
    static void Flatten(QWebEngineView& view, int border_choice) {
        LoadBannerBrowser(BannerModulePath())->FlattenBrowserPage(&view, border_choice);
    }
    QVariant Eval(const QString& script) { return RunScript(browser(), script); }

    // A point well inside the banner, in window coordinates.
    [[nodiscard]] QPoint BannerPoint() const {
        return window_.WebBrowser1()->mapTo(&window_, QPoint(40, 12));
    }
    QWindow* handle() { return window_.windowHandle(); }

    // How many events of each kind the counting page saw.
    QVariantMap Seen() { return Eval(u"seen"_s).toMap(); }

    // Clicks the left button on the counting page until it counts one. A page that has just
    // loaded may drop input until it has been drawn; once it counts this click it takes input
    // in order, so by then it has also seen every earlier event it ever will.
    bool LeftClickArrives() {
        for (int attempt = 0; attempt < 20; ++attempt) {
            const int before = Seen().value(u"leftDown"_s).toInt();
            QTest::mouseClick(handle(), Qt::LeftButton, {}, BannerPoint());
            if (WaitUntil([&] { return Seen().value(u"leftDown"_s).toInt() > before; },
                          std::chrono::milliseconds(500))) {
                return true;
            }
        }
        return false;
    }

    ScriptedServer site_{Site()};
    Tfrmmain window_;
    QStringList credits_;
};

TEST(CreditBox, IsAnInformationBoxNamingTheMaker) {
    const auto box = MakeCreditBox(CreditText());
    EXPECT_EQ(box->windowTitle(), u"Kestrova"_s);
    EXPECT_EQ(box->icon(), QMessageBox::Information);
    EXPECT_TRUE(box->text().contains(QString::fromUtf8(build::kMakerUrl)))
        << box->text().toStdString();
    EXPECT_EQ(box->textFormat(), Qt::PlainText);
    EXPECT_EQ(box->standardButtons(), QMessageBox::StandardButtons(QMessageBox::Ok));
}

TEST_F(Banner, OpensTheHomePageFlat) {
    EXPECT_EQ(browser().url(), HomePage());
    EXPECT_EQ(Eval(u"document.body.getAttribute('scroll')"_s).toString(), u"no"_s);
    EXPECT_EQ(Eval(u"document.body.style.borderStyle"_s).toString(), u"none"_s);
    if (HomePage().scheme() == u"qrc"_s) {
        // The built-in strip: the program's name and the maker's credit, no network needed.
        const QString text = Eval(u"document.body.innerText"_s).toString();
        EXPECT_TRUE(text.contains(u"Kestrova"_s)) << text.toStdString();
        const QString maker = QUrl(QString::fromUtf8(build::kMakerUrl)).host();
        EXPECT_TRUE(text.contains(maker)) << text.toStdString();
    }
    EXPECT_TRUE(credits_.isEmpty());
}

TEST_F(Banner, FlattensEveryLoadedPage) {
    ASSERT_TRUE(Load(browser(), Url("/bordered")));
    EXPECT_EQ(Eval(u"document.body.style.borderStyle"_s).toString(), u"none"_s);
    EXPECT_EQ(Eval(u"getComputedStyle(document.body).borderTopStyle"_s).toString(), u"none"_s);
    EXPECT_EQ(Eval(u"document.body.getAttribute('scroll')"_s).toString(), u"no"_s);
    // The page overflows the strip both ways, yet no scroll bar takes room from it.
    EXPECT_EQ(Eval(u"innerWidth - document.documentElement.clientWidth"_s).toInt(), 0);
    EXPECT_EQ(Eval(u"innerHeight - document.documentElement.clientHeight"_s).toInt(), 0);
    EXPECT_GT(Eval(u"document.documentElement.scrollWidth"_s).toInt(), browser().width());

    // Again: nothing changes.
    const QString attributes =
        u"Array.from(document.body.attributes).map(a => a.name + '=' + a.value).join(';')"_s;
    const QString flat = Eval(attributes).toString();
    Flatten(browser(), 0);
    EXPECT_EQ(Eval(attributes).toString(), flat);

    // Any other choice gives the page its own border back; 0 takes it away again.
    const struct {
        int choice;
        const char* inline_style;
        const char* shown;
    } choices[] = {{1, "", "solid"},
                   {0, "none", "none"},
                   {-1, "", "solid"},
                   {0, "none", "none"},
                   {42, "", "solid"}};
    for (const auto& [choice, inline_style, shown] : choices) {
        SCOPED_TRACE(choice);
        Flatten(browser(), choice);
        EXPECT_EQ(Eval(u"document.body.style.borderStyle"_s).toString(),
                  QString::fromLatin1(inline_style));
        EXPECT_EQ(Eval(u"getComputedStyle(document.body).borderTopStyle"_s).toString(),
                  QString::fromLatin1(shown));
        EXPECT_EQ(Eval(u"document.body.getAttribute('scroll')"_s).toString(), u"no"_s);
    }
    EXPECT_TRUE(credits_.isEmpty());
}

TEST_F(Banner, LoadsWithoutABodyOrNotHtmlPassQuietly) {
    const struct {
        const char* target;
        // What document.body is afterwards, as the page's own scripts see it; null for "any"
        // (Chromium shows XML and its error pages through pages of its own).
        const char* body;
    } loads[] = {
        {"/mark.svg", "null"},  {"/bodyless", "null"}, {"/hostile", "throws"},
        {"/notes.txt", "flat"}, {"/mark.png", "flat"}, {"/forms.xml", nullptr},
        {"/missing", nullptr},
    };
    const QString body_state =
        uR"((function () {
        try { var b = document.body; } catch (e) { return 'throws'; }
        if (!b) return 'null';
        return b.getAttribute('scroll') == 'no' && b.style.borderStyle == 'none' ? 'flat' : 'as is';
    })())"_s;
    for (const auto& [target, body] : loads) {
        SCOPED_TRACE(target);
        const ConsoleMessages console;
        ASSERT_TRUE(Load(browser(), Url(target)));
        if (body != nullptr) {
            EXPECT_EQ(Eval(body_state).toString(), QString::fromLatin1(body));
        }
        // Anything the flattening let escape reaches the console before this answer does.
        ASSERT_TRUE(Eval(u"1"_s).isValid());
        EXPECT_EQ(console.lines(), QStringList());
    }
    EXPECT_TRUE(credits_.isEmpty());

    // After all of those, a page with a body is still flattened.
    ASSERT_TRUE(Load(browser(), Url("/bordered")));
    EXPECT_EQ(Eval(u"document.body.style.borderStyle"_s).toString(), u"none"_s);
}

TEST_F(Banner, RightPressesOnThePageShowTheCreditInstead) {
    const struct {
        const char* name;
        int credits;  // boxes the gesture shows: one per press or double-click event
        int releases;
        std::function<void(Banner&)> gesture;
    } gestures[] = {
        {"right click through the window", 1, 1,
         [](Banner& t) {
             QTest::mousePress(t.handle(), Qt::RightButton, {}, t.BannerPoint());
             QTest::mouseRelease(t.handle(), Qt::RightButton, {}, t.BannerPoint());
         }},
        {"right double-click through the window (press, then double-click)", 2, 2,
         [](Banner& t) { QTest::mouseDClick(t.handle(), Qt::RightButton, {}, t.BannerPoint()); }},
        {"right press on the render child", 1, 1,
         [](Banner& t) {
             QTest::mousePress(t.browser().focusProxy(), Qt::RightButton, {}, QPoint(40, 12));
             QTest::mouseRelease(t.browser().focusProxy(), Qt::RightButton, {}, QPoint(40, 12));
         }},
        {"right double-click on the render child", 1, 1,
         [](Banner& t) {
             QTest::mouseDClick(t.browser().focusProxy(), Qt::RightButton, {}, QPoint(40, 12));
             QTest::mouseRelease(t.browser().focusProxy(), Qt::RightButton, {}, QPoint(40, 12));
         }},
    };
    for (const auto& [name, credits, releases, gesture] : gestures) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(Load(browser(), Url("/counting")));
        ASSERT_NE(browser().focusProxy(), nullptr);
        ASSERT_TRUE(LeftClickArrives());
        credits_.clear();

        gesture(*this);
        ASSERT_EQ(credits_.size(), credits);
        for (const QString& text : credits_) EXPECT_EQ(text, CreditText());

        // The releases pass; the presses never reach the page, nor does a context menu.
        // A copy: clang cannot capture a structured binding yet.
        const int expected_releases = releases;
        ASSERT_TRUE(WaitUntil([&] {
            return Seen().value(u"rightUp"_s).toInt() == expected_releases;
        })) << Eval(u"JSON.stringify(seen)"_s).toString().toStdString();
        ASSERT_TRUE(LeftClickArrives());
        const QVariantMap seen = Seen();
        EXPECT_EQ(seen.value(u"rightDown"_s).toInt(), 0);
        EXPECT_EQ(seen.value(u"menu"_s).toInt(), 0);
        EXPECT_EQ(seen.value(u"rightUp"_s).toInt(), releases);
        EXPECT_EQ(QApplication::activePopupWidget(), nullptr);
        EXPECT_EQ(credits_.size(), credits);
    }
}

TEST_F(Banner, RightClicksElsewhereBehaveAsUsual) {
    ASSERT_TRUE(Load(browser(), Url("/counting")));
    ASSERT_TRUE(LeftClickArrives());
    const struct {
        const char* name;
        QWidget* target;
        bool menu;  // the widget's own context menu opens
    } places[] = {
        {"log", window_.Memo1->viewport(), true},
        {"folder field", window_.eddir, true},
        {"address field", window_.edurl, true},
        {"the browser view itself", window_.WebBrowser1(), false},
    };
    for (const auto& [name, target, menu] : places) {
        SCOPED_TRACE(name);
        const QPoint at = target->rect().center();
        if (target == window_.WebBrowser1()) {
            // The render child covers the whole view: only a press sent to the view reaches it.
            QTest::mousePress(target, Qt::RightButton, {}, at);
            QTest::mouseRelease(target, Qt::RightButton, {}, at);
        } else {
            QTest::mousePress(handle(), Qt::RightButton, {}, target->mapTo(&window_, at));
            QTest::mouseRelease(handle(), Qt::RightButton, {}, target->mapTo(&window_, at));
        }
        if (menu) {
            ASSERT_TRUE(WaitUntil([] { return QApplication::activePopupWidget() != nullptr; }));
            auto* popup = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            ASSERT_NE(popup, nullptr);
            popup->close();
            ASSERT_TRUE(WaitUntil([] { return QApplication::activePopupWidget() == nullptr; }));
        }
        EXPECT_TRUE(credits_.isEmpty());
    }
    ASSERT_TRUE(LeftClickArrives());
    EXPECT_EQ(Seen().value(u"rightDown"_s).toInt(), 0);
}

TEST_F(Banner, StillAnswersAfterTheRenderChildIsReplaced) {
    ASSERT_TRUE(Load(browser(), Url("/counting")));
    const QPointer<QWidget> first = browser().focusProxy();
    ASSERT_FALSE(first.isNull());

    // Another site: Chromium gives the page a new renderer, and Qt the view a new child.
    ASSERT_TRUE(Load(browser(), Url("/counting", "localhost")));
    ASSERT_TRUE(WaitUntil(
        [&] { return browser().focusProxy() != nullptr && browser().focusProxy() != first; }));
    QWidget* const second = browser().focusProxy();
    // The new child stays out of the Tab chain as the first did.
    EXPECT_FALSE(second->focusPolicy() & Qt::TabFocus);
    ASSERT_TRUE(LeftClickArrives());

    QTest::mousePress(second, Qt::RightButton, {}, QPoint(40, 12));
    EXPECT_EQ(credits_.size(), 1);
    QTest::mousePress(handle(), Qt::RightButton, {}, BannerPoint());
    QTest::mouseRelease(handle(), Qt::RightButton, {}, BannerPoint());
    EXPECT_EQ(credits_.size(), 2);
    ASSERT_TRUE(LeftClickArrives());
    EXPECT_EQ(Seen().value(u"rightDown"_s).toInt(), 0);
    EXPECT_EQ(Seen().value(u"menu"_s).toInt(), 0);

    // And back: the first site's child may come back or a third one; either way it answers.
    ASSERT_TRUE(Load(browser(), Url("/counting")));
    ASSERT_TRUE(WaitUntil([&] { return browser().focusProxy() != nullptr; }));
    QTest::mousePress(handle(), Qt::RightButton, {}, BannerPoint());
    QTest::mouseRelease(handle(), Qt::RightButton, {}, BannerPoint());
    EXPECT_EQ(credits_.size(), 3);
}

// Records whether a widget has been painted yet.
class PaintSeen : public QObject {
  public:
    explicit PaintSeen(QWidget* widget) : QObject(widget) { widget->installEventFilter(this); }
    [[nodiscard]] bool seen() const { return seen_; }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint) seen_ = true;
        return QObject::eventFilter(watched, event);
    }

  private:
    bool seen_ = false;
};

TEST(Window, BannerBrowserStartsOnceTheWindowIsDrawn) {
    Tfrmmain window;
    const auto* painted = new PaintSeen(window.Button1);
    bool drawn_before_browser = false;
    QObject::connect(&window, &Tfrmmain::BrowserCreated, [&](QWidget* browser) {
        drawn_before_browser = painted->seen();
        EXPECT_EQ(browser->parentWidget(), window.BannerStrip);
    });
    const testing::HomePageLoad home(window);
    window.show();
    EXPECT_EQ(window.WebBrowser1(), nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    const QPointer<QWindow> shown = window.windowHandle();
    ASSERT_TRUE(WaitUntil([&] { return window.WebBrowser1() != nullptr; }));
    QCoreApplication::sendPostedEvents();
    EXPECT_TRUE(drawn_before_browser);
    EXPECT_EQ(window.WebBrowser1()->geometry(), window.BannerStrip->rect());
    EXPECT_NE(qobject_cast<QWebEngineView*>(window.WebBrowser1()), nullptr);

    // The page drawn in the strip did not make Qt remake the window, which would show as the
    // window vanishing and coming back (as it would if the view drew through OpenGL: run
    // under Xvfb with QT_QPA_PLATFORM=xcb to have OpenGL).
    ASSERT_TRUE(home.Wait());
    EXPECT_FALSE(shown.isNull());
    EXPECT_EQ(window.windowHandle(), shown.data());
}

}  // namespace
}  // namespace kestrova
