#pragma once

#include <QString>
#include <QUrl>
#include <memory>

class QEvent;
class QMessageBox;

namespace kestrova {

class BannerBrowser;

// The page the banner opens with (a build setting; by default the strip built into the
// program, so the banner shows something without a network).
[[nodiscard]] QUrl HomePage();

// Where the banner module lives: in the library folder's kestrova/ beside the program's
// folder, which holds for the build tree as for an installed program.
[[nodiscard]] QString BannerModulePath();

// The banner module at `path`, loaded and kept loaded for the rest of the process. Null when
// it is missing or is no banner module; the window then goes on without a banner, and one
// line saying why has gone out as a warning.
[[nodiscard]] BannerBrowser* LoadBannerBrowser(const QString& path);

// Warns, in one line, that the strip stays empty and why.
void WarnBannerMissing(const QString& why);

// A right button press or double-click: what the banner answers with the credit.
[[nodiscard]] bool IsRightPress(const QEvent& event);

// The maker's credit, naming the maker's web address.
[[nodiscard]] QString CreditText();

// The box showing the credit: caption "Kestrova", information icon, OK.
[[nodiscard]] std::unique_ptr<QMessageBox> MakeCreditBox(const QString& text);

}  // namespace kestrova
