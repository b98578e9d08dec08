/*
 * Creates the tool's collectors, runs their collection and joins their sections into one report
 * string. buildReport reads only each collector's name and text, so collectAll has to run first
 * for the sections to hold findings.
 */
#include "supportreport.h"

#include "supporttool/documenteditorinfo.h"
#include "supporttool/eventviewerinfo.h"
#include "supporttool/windowsinfo.h"

namespace yul {

DumpedInfoList makeCollectors() {
    DumpedInfoList collectors;
    // The order of these calls is the report's section order.
    collectors.emplace_back(new DocumentEditorInfo());
    collectors.emplace_back(new WindowsInfo());
    collectors.emplace_back(new EventViewerInfo());
    return collectors;
}

void collectAll(const DumpedInfoList& collectors) {
    for (const auto& collector : collectors)
        collector->collect();
}

std::string buildReport(const DumpedInfoList& collectors) {
    std::string report;
    for (const auto& collector : collectors) {
        report += collector->name();
        report += ":\r\n";
        report += std::string(64, '-');
        report += "\r\n";
        report += collector->text();
        report += "\r\n\r\n";
    }
    return report;
}

} // namespace yul
