#pragma once

#include <optional>
#include <string>

namespace kestrova {

// Why `report` cannot take kestrova-get's report of a run into `folder`, or nullopt when it
// can. The report takes the place of whatever holds its name, so that name is refused before
// the run starts when what it would replace is no report, or when a document of the user's
// or a form of the run could be the one replaced: when it is a folder, a link, a device or
// anything else but a regular file; when it ends in a document's extension (.doc, .pdf, .xls,
// .zip, ...: reports are JSON); when it lies in the save folder under a name a form's
// temporary file could take; or when its folder is missing or no file can be made there.
[[nodiscard]] std::optional<std::string> WhyNoReportAt(const std::string& report,
                                                       const std::string& folder);

}  // namespace kestrova
