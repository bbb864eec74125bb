/*
 * Checks how errors reach the user: the full stop added to a message, the box that shows it, and
 * the path from an exception in a handler to that box. The last part swaps the application's error
 * presenter for a recording one, so no modal box opens and the texts can be compared.
 */
#include "app/application.h"

#include <gtest/gtest.h>

#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <stdexcept>
#include <utility>

#include "tests/app/app_fixtures.h"

namespace kestrova {
namespace {

using namespace Qt::StringLiterals;

TEST(ErrorBox, AFullStopIsAddedOnlyAfterCharactersAboveTheDot) {
    const std::pair<QString, QString> cases[] = {
        {u""_s, u""_s},
        {u"disk full"_s, u"disk full."_s},
        {u"done."_s, u"done."_s},
        {u"stop!"_s, u"stop!"_s},     // '!' is below '.'
        {u"a, b,"_s, u"a, b,"_s},     // ','
        {u"x-"_s, u"x-"_s},           // '-', just below '.'
        {u"path /"_s, u"path /."_s},  // '/', just above '.'
        {u"trailing "_s, u"trailing "_s},
        {u"code 5"_s, u"code 5."_s},
        {u"网络访问出错"_s, u"网络访问出错."_s},
        {u"已出错！"_s, u"已出错！."_s},  // the full-width mark is far above '.'
        {u"smile 😀"_s, u"smile 😀."_s},
    };
    // The last character decides, by its code against that of '.'. The emoji ends in a low
    // surrogate, a UTF-16 unit far above the dot, so it gets one.
    for (const auto& [text, shown] : cases) {
        EXPECT_EQ(WithFullStop(text), shown) << text.toStdString();
    }
}

TEST(ErrorBox, IsAnErrorBoxWithOneOkButton) {
    const auto box = MakeErrorBox(u"boom."_s);
    EXPECT_EQ(box->windowTitle(), u"Kestrova"_s);
    EXPECT_EQ(box->icon(), QMessageBox::Critical);
    EXPECT_EQ(box->text(), u"boom."_s);
    EXPECT_EQ(box->standardButtons(), QMessageBox::StandardButtons(QMessageBox::Ok));
    // standardButtons() leaves out custom buttons, so the total is counted as well.
    EXPECT_EQ(box->buttons().size(), 1);
    // Text from outside is shown as it is, never read as markup.
    EXPECT_EQ(MakeErrorBox(u"<img src=x>"_s)->textFormat(), Qt::PlainText);
}

// Puts a recording presenter in place for one test and the previous behaviour back after.
class ErrorBoxes {
  public:
    ErrorBoxes() {
        // The presenter holds a pointer to this object, so the destructor has to replace it, and
        // copying is ruled out.
        App().SetErrorPresenter([this](const QString& text) { shown_.push_back(text); });
    }
    ~ErrorBoxes() {
        App().SetErrorPresenter(
            [](const QString& text) { ADD_FAILURE() << "error box: " << text.toStdString(); });
    }
    ErrorBoxes(const ErrorBoxes&) = delete;
    ErrorBoxes& operator=(const ErrorBoxes&) = delete;

    [[nodiscard]] const QStringList& shown() const { return shown_; }

  private:
    // The cast holds because the tests' main creates a KestrovaApplication.
    static KestrovaApplication& App() { return *static_cast<KestrovaApplication*>(qApp); }
    QStringList shown_;
};

TEST(ErrorBox, ExceptionFromASlotIsShownAndTheUiCarriesOn) {
    ErrorBoxes boxes;
    QPushButton button(u"x"_s);
    int clicks = 0;
    QObject::connect(&button, &QPushButton::clicked, [&] {
        ++clicks;
        if (clicks == 1) throw std::runtime_error("disk full");
        // An int carries no message, which leads to the general text expected below. The third
        // click throws nothing and must add no box.
        if (clicks == 2) throw 42;
    });
    button.show();

    // A real click: the mouse events go through the application's notify.
    QTest::mouseClick(&button, Qt::LeftButton);
    ASSERT_EQ(boxes.shown(), QStringList{u"disk full."_s});

    QTest::mouseClick(&button, Qt::LeftButton);
    // Stops the test here if the box is missing, before the index below reads past the end.
    ASSERT_EQ(boxes.shown().size(), 2);
    EXPECT_EQ(boxes.shown()[1], u"Unknown error."_s);

    QTest::mouseClick(&button, Qt::LeftButton);
    EXPECT_EQ(clicks, 3);
    EXPECT_EQ(boxes.shown().size(), 2);

    // Queued work keeps running after a handler threw.
    bool later = false;
    QMetaObject::invokeMethod(
        &button, [] { throw std::runtime_error("from the queue!"); }, Qt::QueuedConnection);
    // Queued after the throwing call for the same receiver, so it runs second and proves that the
    // queue survived.
    QMetaObject::invokeMethod(
        &button, [&] { later = true; }, Qt::QueuedConnection);
    EXPECT_TRUE(testing::WaitUntil([&] { return later; }));
    EXPECT_EQ(boxes.shown().back(), u"from the queue!"_s);
}

}  // namespace
}  // namespace kestrova
