#pragma once

#include <QString>
#include <QUrl>
#include <memory>

class QEvent;
class QMessageBox;
class QWebEngineView;

namespace kestrova {

// The page the banner opens with (a build setting; by default the strip built into the
// program, so the banner shows something without a network).
[[nodiscard]] QUrl HomePage();

// Makes the page in `browser` sit flat in its strip: no scrolling, and no border around the
// body when `border_choice` is 0 (any other choice gives the page back its own border).
// Runs in the page and fails silently: a load without a body, or that is not HTML at all,
// stays as it is and nothing is reported.
void FlattenBrowserPage(QWebEngineView* browser, int border_choice);

// A right button press or double-click: what the banner answers with the credit.
[[nodiscard]] bool IsRightPress(const QEvent& event);

// The maker's credit, naming the maker's web address.
[[nodiscard]] QString CreditText();

// The box showing the credit: caption "Kestrova", information icon, OK.
[[nodiscard]] std::unique_ptr<QMessageBox> MakeCreditBox(const QString& text);

}  // namespace kestrova
